/*
 * Drives a whole App through its messages and methods and checks the thread list, search and
 * reader state that results. The methods and update() change state at once and hand back a Task;
 * app_test::run turns that Task into messages, and the tests feed these to update() themselves.
 * That split lets a test deliver answers late, in reverse order or with their contents replaced.
 * Many checks tell lists apart by length alone, so the sizes passed to threads() are chosen to
 * differ.
 */
#include "app/lists.h"

#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "support/app_fixture.h"
#include "support/fake_mail.h"
#include "support/temp_dir.h"

namespace {

namespace m = app::message;
using app::ViewKind;
using core::types::LabelId;
using core::types::Thread;
using core::types::ThreadId;

// The subject is left empty, which the reader test on late bodies relies on to see that nothing
// was copied in.
Thread thread(const std::string& id) {
    Thread t;
    t.id = ThreadId(id);
    t.account_id = core::types::AccountId("sample");
    return t;
}

// Ids run from t0 to t(n-1), so a thread's number is also its row index.
std::vector<Thread> threads(std::size_t n) {
    std::vector<Thread> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(thread("t" + std::to_string(i)));
    return out;
}

// Sets the scroll offset and the two heights; everything else in the viewport keeps its default.
kit::Viewport viewport(float offset, float height, float content) {
    kit::Viewport v;
    v.absolute.y = offset;
    v.bounds.height = height;
    v.content.height = content;
    return v;
}

// The wanted value is an absolute offset, not a distance: from offset 300, row 0 gives 8, its own
// top edge. The content height 3508 is the 8 px inset plus 100 rows of 35 px.
TEST(ThreadListScroll, TargetKeepsTheSelectedRowInSight) {
    struct Row {
        const char* what;
        kit::Viewport vp;
        std::size_t selection;
        // nullopt means the row is in sight already and no scroll should be made.
        std::optional<float> want;
    };
    // Rows are 35 px apart after an 8 px inset; a row shows when its top 34 px do.
    const std::vector<Row> rows = {
        {"row 0 with the list scrolled down goes to 8", viewport(300, 350, 3508), 0, 8.0f},
        {"a fully visible row needs nothing", viewport(0, 350, 3508), 3, std::nullopt},
        // Row 10: top 358, bottom 392; the viewport ends at 382, so 10 px short.
        {"a row 10 px below the bottom scrolls by 10", viewport(0, 382, 3508), 10, 10.0f},
        {"an offset past the end is clamped first", viewport(9999, 350, 3508), 99, std::nullopt},
        {"content shorter than the viewport counts as offset 0", viewport(1.0f, 500, 200), 2, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // In the clamped case offset 9999 becomes 3508 - 350 = 3158. Row 99 runs from 3473 to
        // 3507, inside the 3158 to 3508 on show, so the answer is nullopt. Without the clamp the
        // row would seem to lie above the viewport and cause a scroll.
        EXPECT_EQ(app::lists::scroll_target(r.vp, r.selection), r.want);
    }
}

TEST(ThreadListScroll, NoTaskWithoutAViewportOrOffTheList) {
    auto a = app_test::fresh_app();
    a.show_list({}, threads(50));
    // Row 40 starts at 8 + 40 * 35 = 1408, far below a 350 px viewport at offset 0. It stays out
    // of sight throughout, so the two empty tasks come from the absent viewport and the overlay,
    // not from the row.
    a.selection = 40;
    EXPECT_TRUE(a.keep_selection_visible().is_none());
    a.inbox_viewport = viewport(0, 350, 1758);
    EXPECT_FALSE(a.keep_selection_visible().is_none());
    a.open_overlay(ViewKind::Help);
    EXPECT_TRUE(a.keep_selection_visible().is_none());
}

TEST(ThreadLists, GoToLabelClosesTheReaderAndSelectsTheFirstRow) {
    auto a = app_test::fresh_app();
    a.show_list({}, threads(5));
    a.selection = 3;
    a.reader_thread = a.threads[3];
    a.show_pane(ViewKind::Reader);
    // The checks up to the status come before the task is run: the reader closes and the selection
    // resets without waiting for the store. An empty label id leaves current_label unset.
    auto task = a.go_to_label("", "All Mail");
    EXPECT_FALSE(a.current_label.has_value());
    EXPECT_FALSE(a.reader_thread.has_value());
    EXPECT_EQ(a.selection, 0u);
    EXPECT_EQ(a.view_kind, ViewKind::Inbox);
    EXPECT_EQ(a.base_view_kind, ViewKind::Inbox);
    EXPECT_EQ(a.status, "All Mail");
    // The reload gives exactly one ThreadsLoaded, and handling it replaces the "All Mail" status.
    auto msgs = app_test::run(std::move(task));
    ASSERT_EQ(app_test::only<m::ThreadsLoaded>(msgs).size(), 1u);
    a.update(msgs[0]);
    EXPECT_EQ(a.status, "Inbox · 0");  // no current label: named "Inbox"
}

TEST(ThreadLists, StatusNamesTheListByItsLabel) {
    auto a = app_test::fresh_app();
    a.show_list({}, threads(2));
    // The name in the status is looked up in this list by label id. STARRED is found; OUTBOX, used
    // below, is not, and the status falls back to "Inbox".
    a.labels = {{LabelId("STARRED"), "Starred", core::types::LabelKind::System}};
    a.current_label = LabelId("STARRED");
    a.refresh_inbox_status();
    EXPECT_EQ(a.status, "Starred · 2");
    a.current_label = LabelId("OUTBOX");  // before the labels arrive
    a.refresh_inbox_status();
    EXPECT_EQ(a.status, "Inbox · 2");
}

TEST(ThreadLists, LoadedListKeepsTheSelectionInRange) {
    auto a = app_test::fresh_app();
    // Row 7 does not exist in a list of three, so the selection moves to the last row, 2. For an
    // empty list it must be 0: size - 1 on an unsigned zero would wrap round to a huge index.
    a.selection = 7;
    a.update(m::ThreadsLoaded{threads(3)});
    EXPECT_EQ(a.selection, 2u);
    a.update(m::ThreadsLoaded{std::vector<Thread>{}});
    EXPECT_EQ(a.selection, 0u);
    // The same message carries either a list or an error; the error ends up in the status line.
    a.update(m::ThreadsLoaded{core::AppError::database("locked")});
    EXPECT_EQ(a.status, "Error loading threads: database error: locked");
}

// A sync can finish while the user is elsewhere, so its list may replace the shown one just in
// certain views. The table pairs the base pane with an overlay and with whether a list was there
// already.
TEST(ThreadLists, AListAfterASyncReplacesOnlyThePlainInbox) {
    struct Row {
        ViewKind base;
        std::optional<ViewKind> overlay;
        bool empty_before;
        bool replaced;
    };
    const std::vector<Row> rows = {
        {ViewKind::Inbox, std::nullopt, false, true},     {ViewKind::Inbox, ViewKind::Help, false, false},
        {ViewKind::Inbox, ViewKind::Compose, true, true},  // an empty list fills under an overlay
        {ViewKind::Reader, std::nullopt, false, false},   {ViewKind::Todos, std::nullopt, true, false},
        {ViewKind::Calendar, std::nullopt, false, false},
    };
    for (const auto& r : rows) {
        auto a = app_test::fresh_app();
        // One thread before and four from the sync, so the final size of 0, 1 or 4 tells which
        // list is there.
        if (!r.empty_before) a.show_list({}, threads(1));
        a.show_pane(r.base);
        if (r.overlay) a.open_overlay(*r.overlay);
        a.update(m::SyncFinished{threads(4)});
        EXPECT_EQ(a.threads.size(), r.replaced ? 4u : (r.empty_before ? 0u : 1u))
            << static_cast<int>(r.base) << " " << (r.overlay ? static_cast<int>(*r.overlay) : -1);
    }
}

TEST(SearchArms, LateAndOutOfOrderResultsAreDropped) {
    auto a = app_test::fresh_app();
    a.show_list({}, threads(1));
    a.open_overlay(ViewKind::Search);
    // Both searches are run to completion before either answer is delivered, which leaves the test
    // free to choose the order of arrival.
    auto first = app_test::run(a.update(m::SearchChanged{"inv"}));
    auto second = app_test::run(a.update(m::SearchChanged{"invoice"}));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // The newer answer arrives first; the older one after it must not overwrite it.
    auto newer = std::get<m::SearchResults>(second[0]);
    // The message is a real answer with just its result swapped, so whatever ties it to its query
    // stays intact. Sizes 2 and 7 show which answer won.
    newer.result = threads(2);
    a.update(newer);
    EXPECT_EQ(a.threads.size(), 2u);
    auto older = std::get<m::SearchResults>(first[0]);
    older.result = threads(7);
    a.update(older);
    EXPECT_EQ(a.threads.size(), 2u);
    EXPECT_EQ(a.status, "Search · 2 result(s)");

    // A result that arrives after search closed leaves the label list alone.
    auto pending = app_test::run(a.update(m::SearchSubmitted{}));
    a.update(m::SearchClosed{});
    EXPECT_EQ(a.search_query, "");
    auto late = std::get<m::SearchResults>(pending[0]);
    late.result = threads(9);
    a.update(late);
    EXPECT_EQ(a.threads.size(), 2u);
}

TEST(SearchArms, BlankTextListsTheLabelWithTheSearchCount) {
    auto a = app_test::fresh_app();
    // Sample mail is needed because the check below requires a list that is not empty; value()
    // stops the test if seeding failed.
    platform::runtime::block_on(a.store.seed_sample_if_empty()).value();
    a.open_overlay(ViewKind::Search);
    // Three spaces count as no query: the answer is the label's own list, but the status still
    // uses the search wording with that list's length.
    auto msgs = app_test::run(a.update(m::SearchChanged{"   "}));
    ASSERT_EQ(msgs.size(), 1u);
    a.update(msgs[0]);
    ASSERT_FALSE(a.threads.empty());
    EXPECT_EQ(a.status, "Search · " + std::to_string(a.threads.size()) + " result(s)");
}

TEST(SearchArms, EscapeFromTheCardOrTheResultsBringsBackTheLabelsList) {
    // Escape is tried both with the search card open and after the search was submitted, since the
    // two start from different views and must end in the same one.
    for (const bool submitted : {false, true}) {
        SCOPED_TRACE(submitted ? "from the results list" : "from the search card");
        auto a = app_test::fresh_app();
        platform::runtime::block_on(a.store.seed_sample_if_empty()).value();
        for (auto& msg : app_test::run(a.go_to_label("INBOX", "Inbox"))) a.update(std::move(msg));
        // A copy, because the search replaces a.threads. The final comparison is with whole
        // threads in order, not just their number.
        const std::vector<Thread> inbox(a.threads.begin(), a.threads.end());
        ASSERT_GT(inbox.size(), 1u);

        a.open_overlay(ViewKind::Search);
        for (auto& msg : app_test::run(a.update(m::SearchChanged{inbox.back().subject}))) a.update(std::move(msg));
        if (submitted)
            for (auto& msg : app_test::run(a.update(m::SearchSubmitted{}))) a.update(std::move(msg));
        // The search has to narrow the list first. If it matched every thread, the last check
        // would pass even when Escape restored nothing.
        ASSERT_LT(a.threads.size(), inbox.size());

        // Escape's messages have to be fed back too, since the label's list may be reloaded
        // through them.
        for (auto& msg : app_test::run(a.dispatch(app::command::Action::Escape))) a.update(std::move(msg));
        EXPECT_EQ(a.view_kind, ViewKind::Inbox);
        EXPECT_EQ(a.search_query, "");
        EXPECT_EQ(a.threads, inbox);
    }
}

TEST(ReaderArms, BodiesForAThreadNoLongerShownAreDropped) {
    auto a = app_test::fresh_app();
    a.reader_thread = thread("shown");
    a.show_pane(ViewKind::Reader);
    // The late thread differs in both id and subject, so the checks would notice a full
    // replacement as well as bodies merged into the open thread.
    auto other = thread("gone");
    other.subject = "late";
    a.update(m::ThreadBodiesLoaded{std::optional<Thread>(other)});
    EXPECT_EQ(a.reader_thread->id, ThreadId("shown"));
    EXPECT_EQ(a.reader_thread->subject, "");
}

TEST(ReaderArms, CollapsingACardAlsoHidesItsQuotedText) {
    auto a = app_test::fresh_app();
    const core::types::MessageId id("m1");
    // The first toggle expands the card and the second toggle of the same id collapses it.
    // Clearing quoted_shown along with it means the card opens next time with its quoted text
    // hidden again.
    a.update(m::MessageToggled{id});
    a.update(m::QuotedToggled{id});
    EXPECT_TRUE(a.expanded.count(id));
    EXPECT_TRUE(a.quoted_shown.count(id));
    a.update(m::MessageToggled{id});
    EXPECT_FALSE(a.expanded.count(id));
    EXPECT_FALSE(a.quoted_shown.count(id));
}

TEST(ReaderArms, AnAttachmentWithNoOpenThreadStillStartsTheOpener) {
    auto a = app_test::fresh_app();
    core::types::Attachment att{"2", "report.pdf", "application/pdf", 10};
    // No reader_thread is set. The status changes at once, and the task is checked for being there
    // but is not run, so nothing is actually opened.
    auto task = a.update(m::AttachmentClicked{core::types::MessageId("m"), att});
    EXPECT_EQ(a.status, "Opening report.pdf…");
    EXPECT_FALSE(task.is_none());
}

// The prefetcher works in passes, each one able to start the next. An attachment that can never be
// fetched must not keep that chain going.
TEST(ReaderArms, TheAttachmentPrefetcherStopsWhenOneAttachmentAlwaysFails) {
    test_support::TempDir dir;  // a store on disk: the in-memory one caches nothing
    app::App a(store::Store::open(dir.path() / "ternik.db").value());
    a.settings.clock = [] { return std::int64_t{1'800'000'000}; };
    const core::types::AccountId account("a@x.org");
    // Attachment "1" is served; "2" is always refused (a server error, not a lost connection).
    auto mail = std::make_shared<app_test::FakeMail>();
    // Both attachments sit on one message, so the good one and the refused one are candidates
    // together.
    mail->attachments = {{"1", std::string("bytes")}, {"2", core::AppError::provider("no such part")}};
    a.mail_providers[account] = mail;
    a.runs.signed_in(account);
    Thread t = thread("t1");
    t.account_id = account;
    t.label_ids = {LabelId("INBOX")};
    core::types::Message msg;
    msg.id = core::types::MessageId("m1");
    msg.thread_id = t.id;
    msg.label_ids = t.label_ids;
    msg.attachments = {{"1", "a.pdf", "application/pdf", 5}, {"2", "b.pdf", "application/pdf", 5}};
    t.messages = {msg};
    platform::runtime::block_on(a.store.upsert_threads(account, {t})).value();

    app::Task task = a.maybe_prefetch_attachments();
    int rounds = 0;
    // Each round runs the task, hands its messages to update() and batches the tasks that come
    // back. The chain ends when that batch is none; the bound of 10 makes an endless retry a
    // failed check instead of a test that hangs.
    for (; rounds < 10 && !task.is_none(); ++rounds) {
        std::vector<app::Task> next;
        for (auto& msg : app_test::run(std::move(task))) next.push_back(a.update(std::move(msg)));
        task = app::Task::batch(std::move(next));
    }
    EXPECT_TRUE(task.is_none()) << "still prefetching after " << rounds << " passes";
    const auto asked_for_bad = std::count(mail->calls.begin(), mail->calls.end(), "attachment 2");
    // The refused attachment may be asked for twice at most. The good one must be asked for
    // exactly once, so a later pass has to see that it is already held.
    EXPECT_LE(asked_for_bad, 2);
    EXPECT_EQ(std::count(mail->calls.begin(), mail->calls.end(), "attachment 1"), 1);
    // The flag must be down at the end even though one fetch failed.
    EXPECT_FALSE(a.prefetching_attachments);
}

TEST(UpdateFrame, NoopChangesNothing) {
    auto a = app_test::fresh_app();
    a.status = "same";
    // Noop must neither start a task nor touch the status.
    EXPECT_TRUE(a.update(m::Noop{}).is_none());
    EXPECT_EQ(a.status, "same");
}

}  // namespace
