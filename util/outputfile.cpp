// Output files by temporary name and rename, refused up front when the place cannot
// take them.
#include "util/outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace util {

namespace {

constexpr mode_t kFileMode = 0666;  // before the umask, as an ordinary new file gets
constexpr mode_t kPermissionBits = 0777;  // what a replaced file keeps (no set-id bits)

// Temporary names as a signal handler may read them: a slot's name is written before
// it is marked live and is not touched again until it is no longer live.
struct Tracked {
    std::atomic<bool> live{false};
    char path[PATH_MAX] = {};
};
static_assert(std::atomic<bool>::is_always_lock_free);
Tracked gTracked[OutputFile::kTrackedFiles];

int Track(const std::string& path)
{
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < OutputFile::kTrackedFiles; ++i) {
        Tracked& t = gTracked[i];
        if (t.live.load()) continue;
        std::memcpy(t.path, path.c_str(), path.size() + 1);
        t.live.store(true);
        return i;
    }
    return -1;
}

void Untrack(int* slot)
{
    if (*slot >= 0) gTracked[*slot].live.store(false);
    *slot = -1;
}

mode_t CurrentUmask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

OutputFile::~OutputFile()
{
    Abandon();
}

bool OutputFile::Open(const std::string& path, std::string* error)
{
    Abandon();
    if (path.empty()) {
        *error = "cannot write an empty file name";
        return false;
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (name.empty() || name == "." || name == ".." || (exists && S_ISDIR(st.st_mode))) {
        *error = "cannot write " + path + ": it is a directory";
        return false;
    }
    // The rename would put a file in the place of a device or pipe (as root, even
    // /dev/null), not write into it.
    if (exists && !S_ISREG(st.st_mode)) {
        *error = "cannot write " + path + ": not a regular file";
        return false;
    }
    std::string pattern = folder + "/." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // A file replaced keeps its owner and group where this user may give them (root may;
    // others may keep a group they belong to), then its permissions, which a change of
    // owner would have cleared the set-id bits of anyway.
    ownerKept_ = groupKept_ = true;
    if (exists && (st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0) {
        ownerKept_ = st.st_uid == geteuid();
        groupKept_ = fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0;
    }
    fchmod(fd, exists ? (st.st_mode & kPermissionBits) : (kFileMode & ~CurrentUmask()));
    file_ = fdopen(fd, "wb");
    if (!file_) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        close(fd);
        unlink(buffer.data());
        return false;
    }
    path_ = path;
    temporary_ = buffer.data();
    slot_ = Track(temporary_);
    return true;
}

bool OutputFile::Commit(std::string* error)
{
    if (!file_) {
        *error = "cannot write " + path_ + ": not open";
        return false;
    }
    const bool written = std::ferror(file_) == 0 && std::fflush(file_) == 0;
    const int savedErrno = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed) {
        *error = "cannot write " + path_ + ": " + std::strerror(written ? errno : savedErrno);
        unlink(temporary_.c_str());
        Untrack(&slot_);
        temporary_.clear();
        return false;
    }
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        *error = "cannot write " + path_ + ": " + std::strerror(errno);
        unlink(temporary_.c_str());
        Untrack(&slot_);
        temporary_.clear();
        return false;
    }
    // Untracked only after the rename: the temporary name is gone by then.
    Untrack(&slot_);
    temporary_.clear();
    return true;
}

void OutputFile::Abandon()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        Untrack(&slot_);
        temporary_.clear();
    }
}

void OpenStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) close(opened);
    }
}

void OutputFile::RemoveTemporariesNow()
{
    for (Tracked& t : gTracked)
        if (t.live.load()) unlink(t.path);
}

}  // namespace util
