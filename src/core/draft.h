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
    // The message ids of the thread a reply continues, oldest first: its References.
    std::vector<std::string> references;
    bool operator==(const Draft&) const = default;
};

// The References of a reply to `parent` (RFC 5322 section 3.6.4): the parent's
// References, or else its In-Reply-To when that names a single id, followed by the
// parent's Message-ID (in angle brackets), cut by core::types::bounded_references.
// Empty when the parent has no Message-ID: nothing would name it.
std::vector<std::string> reply_references(const core::types::Message& parent);

// Compact JSON with the first six members in declared order, absent values as null;
// "references" follows only when the list is not empty.
std::string to_json(const Draft& d);
// Members in any order, unknown keys skipped; "thread_id", "in_reply_to" and
// "references" may be missing or null.
Result<Draft> draft_from_json(std::string_view text);
Result<void> decode(const json::Value& v, Draft& out);

}  // namespace core::draft
