#include "platform/opener.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

#include <system_error>
#include <thread>

extern char** environ;

namespace platform::opener {

std::string default_command() {
#if defined(__APPLE__)
    return "open";
#else
    return "xdg-open";
#endif
}

std::string spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return std::string("could not start ") + program + ": " + std::strerror(rc);
    // A waiter of its own reaps this one child, so it never lingers as a zombie, and the
    // rest of the process keeps its own children and SIGCHLD to itself.
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the opener runs all the same and is reaped at exit.
    }
    return {};
}

std::string open(const std::string& target) { return spawn_detached(default_command(), {target}); }

}  // namespace platform::opener
