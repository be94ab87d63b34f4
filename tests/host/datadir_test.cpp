// Where quenz looks for its data without --dir: the working directory, the data beside
// the command of an install that was moved whole, the built-in place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/session.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

// Runs in `dir` for its lifetime.
class InDirectory {
public:
    // The member initializer saves the old directory before the body changes it. The working
    // directory belongs to the whole process, so nothing else may rely on relative paths while an
    // object lives.
    explicit InDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~InDirectory() { fs::current_path(old_); }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    fs::path old_;
};

TEST(DataDirectory, WorkingDirectoryThenBesideTheCommandThenBuiltIn)
{
    testfiles::ScratchDir tree;
    const fs::path root = tree.Folder();
    fs::create_directories(root / "moved/usr/bin");
    fs::create_directories(root / "moved/usr/share/quenz");
    std::ofstream(root / "moved/usr/share/quenz/quenz.dat") << "x";
    fs::create_directories(root / "bare/usr/bin");
    fs::create_directories(root / "bare/usr/share/quenz");  // no quenz.dat in it
    fs::create_directories(root / "here");
    std::ofstream(root / "here/quenz.dat") << "x";
    fs::create_directories(root / "elsewhere");

    // No file is made at either command path: the lookup gets them as text, and only the folders
    // around them exist.
    const std::string moved = (root / "moved/usr/bin/quenz").string();
    const std::string bare = (root / "bare/usr/bin/quenz").string();
    // This folder does not exist, yet the cases expect it back unchanged, so the last resort is
    // returned without a look for quenz.dat in it.
    const std::string builtIn = "/nonexistent/share/quenz";
    struct Case {
        const char* what;
        const char* cwd;
        std::string executable;
        std::string fromBinary;
        std::string expected;
    };
    // Results are compared as strings, so moved/usr/bin joined with ../share/quenz must come back
    // as moved/usr/share/quenz, with no ".." left in it. The last row runs in "moved", where
    // usr/bin/quenz would lead to real data if relative paths were followed.
    const Case cases[] = {
        {"working directory with quenz.dat wins", "here", moved, "../share/quenz", "."},
        {"beside the moved command", "elsewhere", moved, "../share/quenz", (root / "moved/usr/share/quenz").string()},
        {"beside it, an absolute data path", "elsewhere", moved, (root / "moved/usr/share/quenz").string(),
         (root / "moved/usr/share/quenz").string()},
        {"a data folder without quenz.dat", "elsewhere", bare, "../share/quenz", builtIn},
        {"command not known", "elsewhere", "", "../share/quenz", builtIn},
        {"a relative command path is not trusted", "moved", "usr/bin/quenz", "../share/quenz", builtIn},
    };
    for (const Case& c : cases) {
        // Restored at the end of each pass, before the next row enters its own folder.
        InDirectory in(root / c.cwd);
        EXPECT_EQ(host::DefaultDirectory(c.executable, c.fromBinary, builtIn), c.expected) << c.what;
    }
}

TEST(DataDirectory, ExecutablePathIsThisProgram)
{
    const std::string self = host::ExecutablePath();
    // Stops the test here, as front() on an empty string is undefined.
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self.front(), '/');
    EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));
}

}  // namespace
