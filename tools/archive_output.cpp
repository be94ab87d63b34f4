/*
 * Checks the file already at the path before opening the output, and keeps its owner and group ids
 * so a later warning can name old and new ownership.
 */
#include "tools/archive_output.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tools {

namespace {

constexpr mode_t WriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

std::string UserName(uid_t uid)
{
    // The result lies in static storage, so the name is copied out; an id with no account shows as
    // its number.
    const passwd* user = getpwuid(uid);
    return user ? user->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid)
{
    const group* g = getgrgid(gid);
    return g ? g->gr_name : std::to_string(gid);
}

}  // namespace

bool ArchiveOutput::Open(const std::string& path, bool force, std::string& error)
{
    struct stat before {};
    // stat follows symbolic links, so the target's mode counts; only regular files can be refused
    // as protected.
    const bool exists = stat(path.c_str(), &before) == 0 && S_ISREG(before.st_mode);
    owner_ = before.st_uid;
    group_ = before.st_gid;
    // Root may write any file, so for root a file is protected when it has no write bit.
    if (exists && !force && ((before.st_mode & WriteBits) == 0 || access(path.c_str(), W_OK) != 0)) {
        error = path + " is write-protected; --force replaces it";
        return false;
    }
    return file_.Open(path, &error);
}

std::string ArchiveOutput::OwnershipWarning() const
{
    if (file_.OwnerKept() && file_.GroupKept()) return "";
    // A half that was not kept is shown as the process's effective id.
    return "warning: " + file_.Path() + " now belongs to " + UserName(file_.OwnerKept() ? owner_ : geteuid()) + ":" +
           GroupName(file_.GroupKept() ? group_ : getegid()) + ", not " + UserName(owner_) + ":" + GroupName(group_) +
           " as before (only root may give a file away, and others only to a group of their own)";
}

}  // namespace tools
