// Files and commands for tests that run tools as a user does: a scratch directory,
// whole files read and written, and shell commands with their output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testfiles {

using Bytes = std::vector<std::uint8_t>;

// A directory that is removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return path_; }
    std::filesystem::path Folder() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::string operator/(const std::string& name) const { return File(name); }
    // The names of the files in it, sorted, separated by blanks.
    std::string Listing() const;
    void Write(const std::string& name, const Bytes& bytes) const;

private:
    std::string path_;
};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);

// Runs a shell command; returns its exit status, with its standard output and error
// in `out` and `err` when given.
int Shell(const std::string& command, std::string* out = nullptr, std::string* err = nullptr);
// `s` in single quotes, for names without a quote of their own.
std::string Quote(const std::string& s);

}  // namespace testfiles
