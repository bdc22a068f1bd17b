#pragma once
// What a label change did to a stored thread: for each message it touched, the labels
// it added that the message lacked and the labels it removed that the message had, and
// the same for the thread's own list. Undoing the change takes back exactly this, so a
// message that already was read (or never was starred) stays as it was.

#include <vector>

#include "core/types.h"

namespace store {

struct MessageLabels {
    core::types::MessageId message;
    std::vector<core::types::LabelId> added;
    std::vector<core::types::LabelId> removed;
    bool operator==(const MessageLabels&) const = default;
};

struct LabelOutcome {
    std::vector<core::types::LabelId> thread_added;
    std::vector<core::types::LabelId> thread_removed;
    std::vector<MessageLabels> messages;  // only those the change altered
    bool empty() const { return thread_added.empty() && thread_removed.empty() && messages.empty(); }
    bool operator==(const LabelOutcome&) const = default;
};

}  // namespace store
