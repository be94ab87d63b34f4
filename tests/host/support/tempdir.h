// A fresh temporary directory per test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

namespace hosttest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // The names of the files in the directory, sorted.
    std::string Listing() const;

private:
    std::filesystem::path path_;
};

}  // namespace hosttest
