// Permission checks as a user meets them. Root passes them all, and CI runs the tests
// as root, so there the checked part runs in a child process that has dropped to the
// unprivileged user nobody (65534) first; elsewhere it runs as it is.
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace testsupport {

inline constexpr uid_t kNobody = 65534;

// Runs `body` without privileges. Its failures count as the test's; in a child they are
// printed there and the child's status fails the test.
inline void AsUnprivileged(const std::function<void()>& body)
{
    if (geteuid() != 0) {
        body();
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0) << "fork failed";
    if (child == 0) {
        constexpr int kCannotDrop = 3;
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 || geteuid() == 0)
            _exit(kCannotDrop);
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged part ended by signal " << WTERMSIG(status);
    ASSERT_NE(WEXITSTATUS(status), 3) << "privileges could not be dropped to user " << kNobody;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged part failed (its failures are above)";
}

}  // namespace testsupport
