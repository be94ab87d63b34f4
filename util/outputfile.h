// A file written under a temporary name in its own folder and renamed over the real
// name only when complete, so an interrupted or failed run never leaves a truncated
// file behind. The temporary names of open files are also kept where a signal handler
// can remove them before the process dies.
#pragma once

#include <cstdio>
#include <string>

namespace util {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // abandons a file that was not committed

    // Creates the temporary file beside `path`, under a random name no one else holds.
    // False with `error` ("cannot write PATH: reason") when the folder is missing or
    // closed, or `path` is a folder, a device or a pipe. A file that is replaced keeps
    // its permissions, and its owner and group where this user may set them.
    bool Open(const std::string& path, std::string* error);
    // After Open: whether the file replaced keeps its owner, and its group.
    bool OwnerKept() const { return ownerKept_; }
    bool GroupKept() const { return groupKept_; }
    bool IsOpen() const { return file_ != nullptr; }
    std::FILE* Stream() { return file_; }
    const std::string& Path() const { return path_; }
    const std::string& TemporaryPath() const { return temporary_; }

    // Flushes, closes and renames over the real name. False with `error` on a write
    // error; the temporary file is removed then.
    bool Commit(std::string* error);
    // Closes and removes the temporary file.
    void Abandon();

    // Removes the temporary files of all open OutputFiles (up to kTrackedFiles of them
    // at a time); async-signal-safe, for a handler that then ends the process.
    static void RemoveTemporariesNow();
    static constexpr int kTrackedFiles = 8;

private:
    std::string path_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    int slot_ = -1;  // where RemoveTemporariesNow finds the temporary name; -1: nowhere
    bool ownerKept_ = true;
    bool groupKept_ = true;
};

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that no file a
// program opens later becomes its standard input, output or error (and gets its
// messages written into it). Run first thing in main().
void OpenStandardDescriptors();

}  // namespace util
