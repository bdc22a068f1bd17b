#pragma once
// A to-do from a mail thread: the instruction with today's date, a compact digest of
// the latest message, and the reading of the model's JSON reply.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ai/engine.h"
#include "error/error.h"
#include "core/types.h"

namespace ai::extract {

// The object the model is asked for; every field optional.
struct RawSuggestion {
    std::optional<std::string> title;
    std::optional<std::string> due_date;
    std::optional<std::string> notes;
    bool operator==(const RawSuggestion&) const = default;
};

// "Friday, 2025-03-14" in local time, in English whatever the locale.
std::string today_str(core::types::Time now);
// The instruction, dated `now`.
std::string system_prompt(core::types::Time now);
// Subject, sender, date and text of the latest message, at most 6020 bytes.
std::string latest_message_digest(const core::types::Thread& thread);
// The first balanced {...} of the reply read as a suggestion for `thread`.
core::Result<core::types::TodoSuggestion> parse_suggestion(const std::string& reply,
                                                           const core::types::Thread& thread);
// 00:00 local time on the date "YYYY-MM-DD", when that moment exists exactly once.
std::optional<core::types::Time> local_midnight(const std::string& date_text);

boost::asio::awaitable<core::Result<core::types::TodoSuggestion>> extract_todo(std::shared_ptr<AiEngine> engine,
                                                                                core::types::Thread thread,
                                                                                core::types::Time now);

}  // namespace ai::extract
