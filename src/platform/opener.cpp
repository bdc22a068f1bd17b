#include "platform/opener.h"

#include <cerrno>
#include <cstring>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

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
    // Children are reaped by the system, so a detached opener never becomes a zombie.
    static const bool reaping = [] {
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sa.sa_flags = SA_NOCLDWAIT;
        return sigaction(SIGCHLD, &sa, nullptr) == 0;
    }();
    (void)reaping;
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return std::string("could not start ") + program + ": " + std::strerror(rc);
    return {};
}

std::string open(const std::string& target) { return spawn_detached(default_command(), {target}); }

}  // namespace platform::opener
