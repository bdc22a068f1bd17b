#pragma once
// What the reader shows of a message's text: the body without invisible characters,
// split where the quote it ends with begins, and the line a collapsed message shows.
// Made once when a thread's messages come, not at every rebuild while it is open.

#include <map>
#include <optional>
#include <string>

#include "core/types.h"

namespace app {

struct ShownText {
    std::optional<std::string> made_from;  // the body it was made from
    bool written = false;                  // the body has something in it
    std::string fresh;                     // what the sender wrote
    std::optional<std::string> quoted;     // the quote below it
    // The first line the sender wrote, else the snippet; at most 90 characters, then "…".
    std::string preview;
};

ShownText shown_text(const core::types::Message& message);

using ShownTexts = std::map<core::types::MessageId, ShownText>;

// `texts` for the messages of `thread`, made whenever its messages come: those whose
// body is unchanged are kept, the others made, and those of other messages dropped.
void remake(ShownTexts& texts, const core::types::Thread& thread);

// The text in `texts` made for `message`; null when there is none, or when it was made
// from a body of another size (one changed without a remake, which no arm does).
const ShownText* find(const ShownTexts& texts, const core::types::Message& message);

}  // namespace app
