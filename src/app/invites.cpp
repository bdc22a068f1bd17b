// Invitations of the open thread: which attachments are invitation files, the ones the
// store already parsed, and the fetch, check and parse of the others.

#include "app/invites.h"

#include <algorithm>
#include <set>

#include "core/text.h"

namespace app {

namespace m = message;
using core::calendar::CalendarInvite;

namespace invites {

namespace {

// The size test comes first because size() is unsigned: for a tail longer than s the subtraction
// would wrap and substr would throw std::out_of_range.
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Steps through the text by each decoded length and stops at the first invalid sequence. Empty
// text counts as valid.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = core::text::decode_utf8(s, i);
        if (!c.valid) return false;
        i += c.len;
    }
    return true;
}

}  // namespace

bool is_invite_attachment(const core::types::Attachment& a) {
    // load fetches by this id, so an attachment without one could never be read.
    if (a.id.empty()) return false;
    const std::string type = core::text::ascii_lower(a.mime_type);
    if (type == "application/calendar" || type == "text/calendar" || type == "application/ics") return true;
    // Mailers that label every file alike still name it "….ics".
    const bool generic = type.empty() || type == "application/octet-stream";
    return generic && ends_with(core::text::ascii_lower(a.filename), ".ics");
}

// Gives one entry per message in thread order, also for messages without an invitation file,
// because load asks the store about all of them. When a message has several such files, the first
// one is taken.
std::vector<Candidate> candidates(const core::types::Thread& thread) {
    std::vector<Candidate> out;
    out.reserve(thread.messages.size());
    for (const auto& msg : thread.messages) {
        Candidate c{msg.id, std::nullopt};
        auto it = std::find_if(msg.attachments.begin(), msg.attachments.end(), is_invite_attachment);
        if (it != msg.attachments.end()) c.attachment_id = it->id;
        out.push_back(std::move(c));
    }
    return out;
}

// The parameters are taken by value because the coroutine may run long after its caller has
// returned. `local` is a plain pointer, so the zone must outlive the task.
asio::awaitable<Found> load(store::Store store, std::shared_ptr<provider::MailProvider> provider, AccountId account,
                            std::vector<Candidate> list, const date::time_zone* local) {
    std::vector<MessageId> ids;
    ids.reserve(list.size());
    for (const auto& c : list) ids.push_back(c.message_id);
    Found out;
    // A failed read is passed over: `out` stays empty, and each message with an invitation file is
    // then fetched as if nothing were stored.
    auto stored = co_await store.get_invites(account, ids);
    if (stored) {
        for (auto& [id, invite] : *stored) out.emplace_back(MessageId(id), std::move(invite));
    }
    if (!provider) co_return out;
    // Messages the store answered for are not fetched again. With A stored, B carrying a calendar
    // file and C carrying none, the loop skips A and C and fetches B.
    std::set<std::string> known;
    for (const auto& [id, invite] : out) known.insert(id.str());
    for (const auto& c : list) {
        if (!c.attachment_id || known.count(c.message_id.str())) continue;
        auto bytes = co_await provider->get_attachment(c.message_id, *c.attachment_id);
        if (!bytes || !valid_utf8(*bytes)) continue;
        auto invite = core::calendar::parse_invite(*bytes, local);
        if (!invite) continue;
        (void)co_await store.upsert_invite(account, c.message_id, *invite);
        // The move has to follow the store write, which still reads the invitation. The result of
        // that write is ignored, so a failed one still returns the invitation to the caller.
        out.emplace_back(c.message_id, std::move(*invite));
    }
    co_return out;
}

}  // namespace invites

Task App::load_invites_for_thread(const core::types::Thread& thread) {
    std::shared_ptr<provider::MailProvider> provider;
    // An account with no provider leaves the pointer null, and load then answers from the store
    // alone. Otherwise the shared copy keeps the provider alive until the task ends, even if the
    // map drops it meanwhile.
    if (auto it = mail_providers.find(thread.account_id); it != mail_providers.end()) provider = it->second;
    // The lambda captures nothing and gets everything as parameters, which are kept in the
    // coroutine frame. Captures would live in `work` itself, which is gone once this function
    // returns, while the coroutine is still to run.
    auto work = [](store::Store s, std::shared_ptr<provider::MailProvider> p, AccountId account,
                   std::vector<invites::Candidate> list,
                   const date::time_zone* local) -> asio::awaitable<core::Result<invites::Found>> {
        co_return co_await invites::load(std::move(s), std::move(p), std::move(account), std::move(list), local);
    };
    return Task::perform(
        work(store, std::move(provider), thread.account_id, invites::candidates(thread), settings.local_tz()),
        [thread_id = thread.id](core::Result<invites::Found> r) {
            return Message(m::InvitesLoaded{std::move(r), thread_id});
        });
}

}  // namespace app
