#pragma once
// The built-in sample mailbox of the account "sample", shown before any account is
// connected: 8 labels and 12 threads (15 messages). Its times count back from one fixed
// instant, so it looks the same on every start.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "core/types.h"
#include "store/db.h"

namespace store::sample {

inline constexpr std::string_view kAccount = "sample";
// 2025-06-02 12:00:00 UTC.
inline constexpr core::types::Time kEpoch = 1748865600;

// One message of a sample thread.
struct SampleTurn {
    core::types::Address from;
    std::string key;  // "1", "3a" ...: the message id is "m-{key}"
    std::string subject;
    std::string snippet;
    std::string body;
    std::int64_t minutes_ago = 0;
    bool unread = false;
    bool starred = false;
};

// The user's own address in the sample.
core::types::Address you();

std::vector<core::types::Label> sample_labels();
// Newest thread first, messages filled.
std::vector<core::types::Thread> sample_threads();
// One thread from its messages (at least one), "t-{first key}".
core::types::Thread multi(std::vector<SampleTurn> turns, std::vector<core::types::LabelId> label_ids);

}  // namespace store::sample

namespace store::messages {

// Deletes every mail row of the account "sample" in one transaction.
core::Result<void> clear_sample(db::Connection& conn);

}  // namespace store::messages
