#pragma once
// Messages and threads for tests: the ids, dates and labels, with the fields that follow
// from them (the flags from the labels, a thread's count and newest date from its
// messages). Senders, subjects, snippets and bodies are each test's own to set.

#include <string>
#include <vector>

#include "core/types.h"

namespace test_support {

std::vector<core::types::LabelId> label_ids(const std::vector<std::string>& names);
std::vector<std::string> label_names(const std::vector<core::types::LabelId>& ids);

// A message of `thread` dated `date` carrying `labels`; "UNREAD" and "STARRED" among
// them set the flags.
core::types::Message message(std::string id, std::string thread, core::types::Time date,
                             const std::vector<std::string>& labels = {});

// A thread of `account` holding `messages`, carrying `labels`: its message count and
// newest date follow the messages, unread and starred follow the labels.
core::types::Thread thread(std::string account, std::string id, std::vector<core::types::Message> messages,
                           const std::vector<std::string>& labels = {});

}  // namespace test_support
