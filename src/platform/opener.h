#pragma once
// Opens a URL or a file with the desktop's default application
// (Linux: xdg-open, macOS: open), spawned directly with an argument vector: the
// target never passes through a shell.

#include <string>
#include <vector>

namespace platform::opener {

// Starts `program` with `args` and does not wait for it. Returns an error text on failure.
std::string spawn_detached(const std::string& program, const std::vector<std::string>& args);

// The default opener command of this platform.
std::string default_command();

// Opens `target` with the default opener; returns an error text, empty on success.
std::string open(const std::string& target);

}  // namespace platform::opener
