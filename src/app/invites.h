#pragma once
// Invitations of the open thread: finding the invitation files of its messages and the
// task that reads them from the store or fetches and parses them.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state.h"

namespace app::invites {

// One message of the thread and the id of its invitation attachment, if it has one.
struct Candidate {
    MessageId message_id;
    std::optional<std::string> attachment_id;
};

using Found = std::vector<std::pair<MessageId, core::calendar::CalendarInvite>>;

// A calendar file: media type "text/calendar", "application/calendar" or
// "application/ics" in any letter case, or a generic one with a ".ics" name; never one
// without an attachment id.
bool is_invite_attachment(const core::types::Attachment& attachment);
std::vector<Candidate> candidates(const core::types::Thread& thread);

// The stored invitations of the messages, then (with a provider) the others fetched,
// checked to be UTF-8, parsed (floating times in the local zone `local`) and stored. No
// failure escapes: a message that fails simply has no invitation.
asio::awaitable<Found> load(store::Store store, std::shared_ptr<provider::MailProvider> provider, AccountId account,
                            std::vector<Candidate> candidates, const date::time_zone* local);

}  // namespace app::invites
