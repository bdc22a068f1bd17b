#include "platform/opener.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace {

// The exit status of a child this test starts and waits for itself.
int run_and_wait(const char* script) {
    char sh[] = "/bin/sh";
    char dash_c[] = "-c";
    std::string text = script;
    char* argv[] = {sh, dash_c, text.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    pid_t got = 0;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

TEST(Opener, LeavesTheProcessItsOwnChildrenToWaitFor) {
    EXPECT_EQ(platform::opener::spawn_detached("true", {}), "");
    // With children reaped process-wide, this wait would fail with ECHILD.
    EXPECT_EQ(run_and_wait("exit 7"), 7);
    EXPECT_EQ(platform::opener::spawn_detached("sh", {"-c", "exit 0"}), "");
    EXPECT_EQ(run_and_wait("exit 3"), 3);
}

TEST(Opener, AProgramThatIsMissingIsReported) {
    auto err = platform::opener::spawn_detached("ternik-no-such-opener", {"x"});
    EXPECT_NE(err.find("could not start ternik-no-such-opener"), std::string::npos) << err;
}

}  // namespace
