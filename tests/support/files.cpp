/*
 * Gives tests a throwaway directory, byte-exact file access and shell commands whose output can be
 * inspected. Shell is built from the other pieces: it makes a ScratchDir, redirects both output
 * streams into files there, and reads them back before the directory goes at the end of the call.
 */
#include "tests/support/files.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace testfiles {

ScratchDir::ScratchDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quenz-test-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so `pattern` holds the real name only after
    // this call; `path_` is set from it afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    // With an error code remove_all reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Listing() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

void ScratchDir::Write(const std::string& name, const Bytes& bytes) const
{
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + File(name));
}

Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty bytes, the same as an empty file.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int Shell(const std::string& command, std::string* out, std::string* err)
{
    const ScratchDir capture;
    const std::string outFile = capture.File("out"), errFile = capture.File("err");
    const int status = std::system((command + " >" + Quote(outFile) + " 2>" + Quote(errFile)).c_str());
    const Bytes outBytes = ReadFileBytes(outFile), errBytes = ReadFileBytes(errFile);
    if (out != nullptr) out->assign(outBytes.begin(), outBytes.end());
    if (err != nullptr) err->assign(errBytes.begin(), errBytes.end());
    // An exit with 3 returns 3; a status that is no normal exit, such as death by a signal,
    // returns -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace testfiles
