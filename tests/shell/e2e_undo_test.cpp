// Undo end to end on a thread whose messages differ: an older message that is read and
// starred, a later one unread and not starred. After the action and its undo have both
// reached the IMAP server, each message carries exactly the labels and flags it had,
// on the server and in the store, and not what the thread as a whole had.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/names.h"
#include "platform/runtime.h"
#include "shell/support/mail_servers.h"

namespace {

using core::types::AccountId;
using core::types::ThreadId;
using imap_test::make_message;

struct ServerState {
    std::set<std::string> labels;
    std::set<std::string> flags;
    bool operator==(const ServerState&) const = default;
};

void PrintTo(const ServerState& s, std::ostream* os) {
    *os << "labels " << ::testing::PrintToString(s.labels) << " flags " << ::testing::PrintToString(s.flags);
}

struct UndoCase {
    const char* name;
    char key;
    Qt::KeyboardModifiers mods;
    const char* undone;  // the status after the undo
    bool trash_outside_all_mail;
};

class UndoEachMessage : public shell_test::LiveMail, public ::testing::WithParamInterface<UndoCase> {
protected:
    std::map<std::uint64_t, ServerState> on_server() {
        std::map<std::uint64_t, ServerState> out;
        for (std::uint64_t id : {1, 2}) {
            auto m = box->find(id);
            if (!m) continue;
            out[id] = ServerState{{m->labels.begin(), m->labels.end()}, m->flags};
        }
        return out;
    }
    // Each stored message's labels, by message id.
    std::map<std::string, std::set<std::string>> in_store() {
        auto t = platform::runtime::block_on(app().store.get_thread(AccountId(shell_test::kEmail), ThreadId("10")));
        EXPECT_TRUE(t.has_value() && t->has_value());
        std::map<std::string, std::set<std::string>> out;
        if (!t || !*t) return out;
        for (const auto& m : (*t)->messages) {
            auto& labels = out[m.id.value];
            for (const auto& l : m.label_ids) labels.insert(l.value);
        }
        return out;
    }
};

TEST_P(UndoEachMessage, PutsEveryMessageBackAsItWas) {
    const UndoCase& c = GetParam();
    auto older = make_message(1, 10, "Plans", "Ann <ann@example.com>", {"\\Inbox"});
    older.flags.insert("\\Flagged");
    older.internal_date = "01-Jan-2024 09:00:00 +0000";
    box->add(older);
    box->add(make_message(2, 10, "Re: Plans", "Bob <bob@example.com>", {"\\Inbox"}, false));
    box->trash_outside_all_mail = c.trash_outside_all_mail;
    start();
    app::App& a = app();
    ASSERT_EQ(a.threads.size(), 1u);
    const auto server_before = on_server();
    ASSERT_EQ(server_before.size(), 2u);
    const auto store_before = in_store();
    ASSERT_EQ(store_before.size(), 2u);
    ASSERT_NE(store_before.begin()->second, std::next(store_before.begin())->second);

    // Each change is written (and queued) before the drain and sync that follow.
    const auto written = received("MutationDone");
    key(c.key, c.mods);
    ASSERT_TRUE(wait([&] { return a.mail_changes.entry() != nullptr && received("MutationDone") > written; }));
    sync_now();
    ASSERT_TRUE(outbox().empty());
    ASSERT_NE(on_server(), server_before) << "the action never reached the server";

    const auto undo_written = received("MutationDone");
    key('z', Qt::ControlModifier);
    // Read at once: a calendar pass of the sync before may name itself there later.
    EXPECT_EQ(a.status, platform::names::local(c.undone));
    ASSERT_TRUE(wait([&] { return received("MutationDone") > undo_written; }));
    sync_now();
    sync_now();
    EXPECT_TRUE(outbox().empty());
    EXPECT_EQ(on_server(), server_before);
    EXPECT_EQ(in_store(), store_before);
    ASSERT_EQ(a.threads.size(), 1u);
    EXPECT_TRUE(a.threads[0].starred);
    EXPECT_TRUE(a.threads[0].unread);
}

INSTANTIATE_TEST_SUITE_P(Actions, UndoEachMessage,
                         ::testing::Values(UndoCase{"MarkRead", 'I', Qt::ShiftModifier, "Undid: Read state", false},
                                           UndoCase{"Unstar", 's', Qt::NoModifier, "Undid: Star", false},
                                           UndoCase{"Trash", '#', Qt::NoModifier, "Undid: Trashed", false},
                                           UndoCase{"TrashOutOfAllMail", '#', Qt::NoModifier, "Undid: Trashed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
