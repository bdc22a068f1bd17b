#pragma once
// An outgoing message as the compose form produces it, and its JSON object (the form
// kept inside queued outbox rows). It lives in core so that the store can queue a
// message without knowing the providers; provider::Draft names the same record.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "core/types.h"

namespace core::json {
class Value;
}

namespace core::draft {

struct Draft {
    std::vector<std::string> to;  // recipients as typed: "Name <a@b>" or "a@b"
    std::vector<std::string> cc;
    std::string subject;
    std::string body;
    std::optional<core::types::ThreadId> thread_id;
    std::optional<std::string> in_reply_to;  // Message-ID, with or without angle brackets
    bool operator==(const Draft&) const = default;
};

// Compact JSON with all six members in declared order; absent values as null.
std::string to_json(const Draft& d);
// Members in any order, unknown keys skipped; "thread_id" and "in_reply_to" may be
// missing or null.
Result<Draft> draft_from_json(std::string_view text);
Result<void> decode(const json::Value& v, Draft& out);

}  // namespace core::draft
