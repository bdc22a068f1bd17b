#pragma once
// The words a platform has for what the program's texts write in macOS's terms: the
// Command key and the machine. On Linux the program binds Ctrl where macOS has Command,
// so a hint that shows the ⌘ glyph there names a key the keyboard does not have; macOS
// keeps every text exactly as written.

#include <string>
#include <string_view>

namespace platform::names {

enum class Os { MacOs, Linux };

#if defined(__APPLE__)
inline constexpr Os kThisOs = Os::MacOs;
#else
inline constexpr Os kThisOs = Os::Linux;
#endif

// `text` in `os`'s words. For Linux: "⌘↵" reads "Ctrl+Enter", ⌘ before any other key
// reads "Ctrl+" ("⌘K" → "Ctrl+K", "⌘," → "Ctrl+,"), "Cmd+" reads "Ctrl+", and the word
// "Mac" reads "computer" ("Your Mac" → "Your computer", "24 GB+ Macs" → "24 GB+
// computers"). Anything else passes through.
std::string local(std::string_view text, Os os = kThisOs);

}  // namespace platform::names
