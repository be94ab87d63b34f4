// Output files appear under their name only when complete; places that cannot take
// them are refused before anything is written.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/files.h"
#include "tests/support/unprivileged.h"
#include "util/outputfile.h"

namespace {

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(OutputFile, AppearsOnlyWhenCommitted)
{
    testfiles::ScratchDir dir;
    const std::string path = dir / "out.png";
    util::OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path, &error)) << error;
    std::fputs("half", file.Stream());
    std::fflush(file.Stream());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(file.TemporaryPath()));
    EXPECT_EQ(std::filesystem::path(file.TemporaryPath()).parent_path(), dir.Folder());
    std::fputs(" and whole", file.Stream());
    ASSERT_TRUE(file.Commit(&error)) << error;
    EXPECT_EQ(Contents(path), "half and whole");
    EXPECT_EQ(dir.Listing(), "out.png");
    // An ordinary file's permissions, not the temporary file's 0600.
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IRGRP, 0u);
}

TEST(OutputFile, ReplacesAnOldFileOnlyAtTheEnd)
{
    testfiles::ScratchDir dir;
    const std::string path = dir / "out.png";
    std::ofstream(path) << "old";
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    util::OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path, &error)) << error;
    std::fputs("new", file.Stream());
    EXPECT_EQ(Contents(path), "old");
    ASSERT_TRUE(file.Commit(&error));
    EXPECT_EQ(Contents(path), "new");
    // The replaced file's permissions, not a new file's.
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(OutputFile, AbandonedOrDestroyedLeavesNothing)
{
    testfiles::ScratchDir dir;
    {
        util::OutputFile file;
        std::string error;
        ASSERT_TRUE(file.Open(dir / "a.png", &error));
        std::fputs("partial", file.Stream());
    }
    util::OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(dir / "b.png", &error));
    file.Abandon();
    EXPECT_EQ(dir.Listing(), "");
}

TEST(OutputFile, RefusesPlacesThatCannotTakeIt)
{
    testfiles::ScratchDir dir;
    std::filesystem::create_directory(dir.Folder() / "folder");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::ofstream(dir / "file") << "x";
    const std::pair<std::string, const char*> cases[] = {
        {dir / "missing/out.png", "No such file or directory"},
        {dir / "folder", "is a directory"},
        {dir / "folder/", "is a directory"},
        {dir / "pipe", "not a regular file"},
        {"/dev/null", "not a regular file"},
        {dir / "file/out.png", "Not a directory"},
        {"/proc/quenz-out.png", "cannot write /proc/quenz-out.png"},
        {"", "empty"},
    };
    for (const auto& [path, says] : cases) {
        SCOPED_TRACE(path);
        util::OutputFile file;
        std::string error;
        EXPECT_FALSE(file.Open(path, &error));
        EXPECT_NE(error.find(says), std::string::npos) << error;
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(dir.Listing(), "file folder pipe");
}

TEST(OutputFile, RemoveTemporariesNowTakesOnlyTheOpenFiles)
{
    testfiles::ScratchDir dir;
    util::OutputFile open;
    util::OutputFile done;
    std::string error;
    ASSERT_TRUE(open.Open(dir / "open.png", &error)) << error;
    ASSERT_TRUE(done.Open(dir / "done.png", &error)) << error;
    ASSERT_TRUE(done.Commit(&error)) << error;
    util::OutputFile again;  // in the slot the committed file left
    ASSERT_TRUE(again.Open(dir / "again.png", &error)) << error;
    util::OutputFile::RemoveTemporariesNow();
    EXPECT_EQ(dir.Listing(), "done.png");
}

TEST(OutputFile, RefusesAFolderWithoutWritePermission)
{
    // Root writes anywhere: checked as a user.
    testsupport::AsUnprivileged([] {
        testfiles::ScratchDir dir;
        const auto closed = dir.Folder() / "closed";
        std::filesystem::create_directory(closed);
        chmod(closed.c_str(), 0500);
        util::OutputFile file;
        std::string error;
        EXPECT_FALSE(file.Open((closed / "out.png").string(), &error));
        EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
        chmod(closed.c_str(), 0700);
    });
}

TEST(OutputFile, AFailedWriteIsNotRenamed)
{
    // A file size limit makes writes fail as a full disk would.
    testfiles::ScratchDir dir;
    util::OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(dir / "out.png", &error));
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string block(4096, 'x');
    std::fwrite(block.data(), 1, block.size(), file.Stream());
    const bool committed = file.Commit(&error);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(committed);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(dir.Listing(), "");
}

}  // namespace
