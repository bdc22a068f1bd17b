// Blocking a sender: the thread in focus leaves the list, its sender joins the blocked
// list, and the store archives the account's inbox mail from that address. The action
// takes the undo slot; undo unblocks only what this block added and brings back every
// thread it archived.

#include <fmt/format.h>

#include <algorithm>

#include "app/keys.h"
#include "app/selection.h"
#include "app/triage.h"
#include "core/text.h"

namespace app {

namespace m = message;

namespace {

std::string address_of(std::string_view text) { return core::text::ascii_lower(core::text::trim(text)); }

}  // namespace

Task App::block_sender() {
    const auto i = target_index(*this);
    if (!i) return Task::none();
    const bool was_reader = base_view_kind == ViewKind::Reader;
    const core::types::Thread& examined = (was_reader && reader_thread) ? *reader_thread : threads[*i];

    // Every address of the user's accounts: the thread's own account decides who "the
    // other side" is, and none of them may ever be blocked.
    std::optional<std::string> own;
    std::vector<std::string> own_addresses;
    for (const auto& a : accounts) {
        own_addresses.push_back(address_of(a.email));
        if (a.id == examined.account_id) own = address_of(a.email);
    }
    auto is_own = [&](const std::string& email) { return own && address_of(email) == *own; };

    std::optional<std::string> sender;
    if (!examined.messages.empty()) {
        auto it = std::find_if(examined.messages.rbegin(), examined.messages.rend(),
                               [&](const core::types::Message& msg) { return !is_own(msg.from.email); });
        sender = it != examined.messages.rend() ? it->from.email : examined.messages.back().from.email;
    } else if (!examined.participants.empty()) {
        auto it = std::find_if(examined.participants.begin(), examined.participants.end(),
                               [&](const core::types::Address& a) { return !is_own(a.email); });
        sender = it != examined.participants.end() ? it->email : examined.participants.front().email;
    }
    const std::string address = sender ? address_of(*sender) : std::string();
    if (address.empty()) {
        status = "No sender to block";
        return Task::none();
    }
    if (std::find(own_addresses.begin(), own_addresses.end(), address) != own_addresses.end()) {
        status = "Can't block your own address";
        return Task::none();
    }

    // The store archives the sender's inbox threads, this one among them.
    MailChanges::Block record;
    record.account = threads[*i].account_id;
    record.address = address;
    if (std::find(blocked.begin(), blocked.end(), address) == blocked.end()) {
        blocked.insert(blocked.begin(), address);
        record.added_locally = true;
    }
    Removal removal{.description = fmt::format("Block {}", address),
                    .shown = fmt::format("Blocked {}", address),
                    .effect = label_change(threads[*i], {}, {LabelId("INBOX")}),
                    .kind = MailChanges::Kind::Block,
                    .block = std::move(record),
                    .blocked_email = address};
    return remove_with_undo(*i, std::move(removal), [&](const core::types::Thread& row, const MailChanges::Taken& t) {
        const bool has_provider = mail_providers.contains(row.account_id);
        return Task::perform(
            store.block_and_archive(row.account_id, address, has_provider, now(), t.key),
            [tag = t.tag, account = row.account_id](auto r) {
                return Message(m::SenderBlocked{std::move(r), tag, account});
            });
    });
}

}  // namespace app
