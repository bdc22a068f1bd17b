// Lists far taller than the window in the running program, moved with the keyboard
// alone: the highlighted row stays whole inside its list from the first key press that
// takes it past the last row in sight, with no turn of the wheel before, after the
// window is made smaller, and on the way back up.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

#include "app/run.h"
#include "core/config.h"
#include "kit/describe.h"
#include "kit/host.h"
#include "kit/testing.h"
#include "shell/support/running.h"
#include "platform/runtime.h"
#include "shell/support/mail_servers.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "ui/support/qt_env.h"

namespace {

using platform::runtime::block_on;

constexpr std::size_t kThreads = 400;
constexpr std::size_t kTodos = 300;
constexpr std::size_t kBlocked = 300;
constexpr core::types::Time kNewest = 1'799'990'000;

// The store file of the home in use, with long lists in it: inbox threads newest
// first, to-dos and blocked senders.
void fill_store() {
    const auto db = core::config::AppConfig::default_config().db_path;
    std::filesystem::create_directories(db.parent_path());
    auto opened = store::Store::open(db);
    ASSERT_TRUE(opened) << opened.error().display();
    store::Store s = std::move(*opened);
    const core::types::AccountId account("sample");
    ASSERT_TRUE(block_on(s.upsert_labels(account, {{core::types::LabelId("INBOX"), "INBOX",
                                                    core::types::LabelKind::System}})));
    std::vector<core::types::Thread> threads;
    for (std::size_t i = 0; i < kThreads; ++i) {
        core::types::Message m;
        m.id = core::types::MessageId(fmt::format("m{:03}", i));
        m.thread_id = core::types::ThreadId(fmt::format("t{:03}", i));
        m.from = core::types::Address::with_name("Ann Smith", "ann@example.com");
        m.subject = fmt::format("Subject {:03}", i);
        m.snippet = "words";
        m.date = kNewest - static_cast<core::types::Time>(i) * 60;
        m.label_ids = {core::types::LabelId("INBOX")};
        core::types::Thread t;
        t.account_id = account;
        t.id = m.thread_id;
        t.subject = m.subject;
        t.participants = {m.from};
        t.snippet = m.snippet;
        t.last_message_date = m.date;
        t.label_ids = m.label_ids;
        t.message_count = 1;
        t.messages.push_back(std::move(m));
        threads.push_back(std::move(t));
    }
    ASSERT_TRUE(block_on(s.upsert_threads(account, std::move(threads))));
    for (std::size_t i = 0; i < kTodos; ++i) {
        core::types::Todo t;
        t.id = fmt::format("todo:{}", 1000 + i);
        t.title = fmt::format("To-do {:03}", i);
        t.created_at = kNewest - static_cast<core::types::Time>(i);
        ASSERT_TRUE(block_on(s.upsert_todo("", t)));
    }
    for (std::size_t i = 0; i < kBlocked; ++i)
        ASSERT_TRUE(block_on(s.block_and_archive(account, fmt::format("sender{:03}@example.com", i), false, kNewest)));
}

using shell_test::Running;
using shell_test::start;

// Whether the node showing exactly `text` among the nodes of the scrollable `list`
// lies wholly inside the list's bounds.
bool shown_whole(Running& r, kit::WidgetId list, const std::string& text) {
    const auto nodes = kit::testing::describe(*r.application, r.application->windows()[0]);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].kind != "scrollable" || nodes[i].id != list) continue;
        const kit::Rect b = nodes[i].bounds;
        for (std::size_t j = i + 1; j < nodes.size() && nodes[j].depth > nodes[i].depth; ++j)
            if (nodes[j].text == text) {
                const kit::Rect row = nodes[j].bounds;
                return row.y >= b.y - 0.5f && row.y + row.height <= b.y + b.height + 0.5f;
            }
    }
    return false;
}

struct List {
    const char* name;
    std::function<void(Running&)> open;
    int down, up;  // the keys that move the highlight
    QString down_text, up_text;
    std::function<kit::WidgetId(const app::App&)> scroll_id;
    std::function<std::size_t(const app::App&)> selection;
    std::function<std::string(const app::App&)> selected_text;
};

TEST(LongLists, TheHighlightedRowStaysInViewFromTheFirstKey) {
    test_support::TempDir dir;
    shell_test::OwnHome home{dir.path() / "home"};
    fill_store();

    const List lists[] = {
        {"the thread list", [](Running&) {}, Qt::Key_J, Qt::Key_K, "j", "k",
         [](const app::App& a) { return a.inbox_scroll_id; }, [](const app::App& a) { return a.selection; },
         [](const app::App& a) { return a.threads[a.selection].subject; }},
        {"the to-do list",
         [](Running& r) {
             kit_test::key(r.window(), Qt::Key_G, Qt::NoModifier, "g");
             kit_test::key(r.window(), Qt::Key_Y, Qt::NoModifier, "y");
         },
         Qt::Key_J, Qt::Key_K, "j", "k", [](const app::App& a) { return a.todo_scroll_id; },
         [](const app::App& a) { return a.todo_selection; },
         [](const app::App& a) { return a.todos[a.todo_selection].title; }},
        {"the blocked senders",
         [](Running& r) {
             r.application->host().deliver(app::Message(app::message::Action{app::command::Action::Blocklist}));
         },
         Qt::Key_Down, Qt::Key_Up, {}, {}, [](const app::App& a) { return a.blocklist_scroll_id; },
         [](const app::App& a) { return a.blocklist_selection; },
         [](const app::App& a) { return a.blocked[a.blocklist_selection]; }},
    };
    for (const List& l : lists) {
        SCOPED_TRACE(l.name);
        auto r = start();
        ASSERT_TRUE(kit_test::pump_until(
            [&] {
                return r->state && r->state->threads.size() == kThreads && r->state->todos.size() == kTodos &&
                       r->state->blocked.size() == kBlocked;
            },
            10000));
        app::App& a = *r->state;
        l.open(*r);
        kit_test::pump_for(50);
        ASSERT_EQ(l.selection(a), 0u);
        // Each press, and the frame it makes, before the next one.
        auto press = [&](int key, const QString& text, std::size_t want) {
            kit_test::key(r->window(), key, Qt::NoModifier, text);
            ASSERT_TRUE(kit_test::pump_until([&] { return l.selection(a) == want; }));
            EXPECT_TRUE(kit_test::pump_until([&] { return shown_whole(*r, l.scroll_id(a), l.selected_text(a)); }, 300))
                << "row " << want;
        };
        for (std::size_t i = 1; i <= 25; ++i) press(l.down, l.down_text, i);
        // A smaller window shows fewer rows: the next press still keeps its row in view.
        r->window()->resize(800, 600);
        kit_test::pump_for(50);
        for (std::size_t i = 26; i <= 50; ++i) press(l.down, l.down_text, i);
        for (std::size_t i = 50; i-- > 20;) press(l.up, l.up_text, i);
        r->window()->close();
        ASSERT_TRUE(kit_test::pump_until([&] { return r->application->exited(); }));
    }
}

}  // namespace
