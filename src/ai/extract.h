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

namespace date {
class time_zone;
}  // namespace date

namespace ai::extract {

// Every date below is read and written in the local zone `local`; null means UTC.

// The object the model is asked for; every field optional.
struct RawSuggestion {
    std::optional<std::string> title;
    std::optional<std::string> due_date;
    std::optional<std::string> notes;
    bool operator==(const RawSuggestion&) const = default;
};

// "Friday, 2025-03-14" in local time, in English whatever the locale.
std::string today_str(core::types::Time now, const date::time_zone* local);
// The instruction, dated `now`.
std::string system_prompt(core::types::Time now, const date::time_zone* local);
// Subject, sender, date and text of the latest message, at most 6020 bytes.
std::string latest_message_digest(const core::types::Thread& thread, const date::time_zone* local);
// The first balanced {...} of the reply read as a suggestion for `thread`.
core::Result<core::types::TodoSuggestion> parse_suggestion(const std::string& reply, const core::types::Thread& thread,
                                                           const date::time_zone* local);
// 00:00 local time on the date "YYYY-MM-DD", when that moment exists exactly once.
std::optional<core::types::Time> local_midnight(const std::string& date_text, const date::time_zone* local);

boost::asio::awaitable<core::Result<core::types::TodoSuggestion>> extract_todo(std::shared_ptr<AiEngine> engine,
                                                                               core::types::Thread thread,
                                                                               core::types::Time now,
                                                                               const date::time_zone* local);

}  // namespace ai::extract
