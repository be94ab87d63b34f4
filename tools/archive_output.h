// Replacing an archive as quenz-pack does, for its pack and title commands alike: a
// write-protected archive only when forced, and a word when the new one cannot keep
// the old one's owner and group.
#pragma once

#include <sys/types.h>

#include <string>

#include "util/outputfile.h"

namespace tools {

class ArchiveOutput {
public:
    // Opens the file for the archive at `path`. False with the line (without
    // "quenz-pack: ") when it cannot be written, or when the archive there is
    // write-protected (this user may not write it; for root, no one may) and `force`
    // is not set.
    bool Open(const std::string& path, bool force, std::string& error);
    util::OutputFile& File() { return file_; }
    // After Open: the warning (without "quenz-pack: ") when the archive replaced does
    // not keep its owner or group, else "".
    std::string OwnershipWarning() const;

private:
    util::OutputFile file_;
    uid_t owner_ = 0;  // the replaced archive's
    gid_t group_ = 0;
};

}  // namespace tools
