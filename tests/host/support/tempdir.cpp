// Temporary directories for the host tests.
#include "tempdir.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace hosttest {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quenz-host-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in this buffer, so `pattern` holds the real path
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Listing() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare the text.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

}  // namespace hosttest
