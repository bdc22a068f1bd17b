#pragma once
// Compose, reply and forward: the quoted text a reply or forward opens with, and the
// recipients of the form as the outgoing message carries them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace date {
class time_zone;
}  // namespace date

namespace app {

// "\n\nOn {date}, {sender} wrote:\n" and the message's lines each behind "> " (its plain
// body, else its snippet); the empty text without a message. The date is written in
// the local zone `local` (null: none is written).
std::string quote_body(const std::optional<core::types::Message>& message, const date::time_zone* local);

// A header text with every CR, LF and NUL removed: nothing typed or received can start
// a header line of its own.
std::string header_text(std::string_view text);

// One entry of a To or Cc text.
struct Recipient {
    std::string text;    // "a@b.org" or "Name <a@b.org>" (the name quoted where it must be)
    bool valid = false;  // false: not an address; `text` is then the entry as typed, trimmed
    bool operator==(const Recipient&) const = default;
};

// The entries of an address list as typed: separated by commas outside quoted names,
// comments and angle brackets, empty entries dropped; the members of a group
// ("Team: a@b.org, c@d.org;") stand for the group.
std::vector<Recipient> parse_recipients(std::string_view text);

}  // namespace app
