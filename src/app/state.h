#pragma once
// The application state: one record that holds everything the running application
// knows. Created by boot, changed only by update and the methods it calls, read by the
// views after every message. The methods are grouped by the file that defines them.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/date.h>

#include "ai/engine.h"
#include "ai/model.h"
#include "app/command.h"
#include "app/kinds.h"
#include "app/late.h"
#include "app/ledger.h"
#include "app/message.h"
#include "app/shown_list.h"
#include "app/shown_text.h"
#include "core/calendar.h"
#include "core/config.h"
#include "core/draft.h"
#include "core/types.h"
#include "provider/calendar/provider.h"
#include "provider/provider.h"
#include "provider/settings.h"
#include "store/store.h"
#include "kit/task.h"
#include "kit/theme.h"
#include "kit/style.h"
#include "kit/element.h"
#include "kit/scrollable.h"
#include "kit/text_editor.h"
#include "kit/widget_id.h"
#include "kit/window.h"
#include "app/values/theme_choice.h"
#include "app/values/tz_choice.h"


namespace app {

namespace asio = boost::asio;
using Task = kit::Task<Message>;
using core::types::AccountId;
using core::types::LabelId;
using core::types::MessageId;
using core::types::ThreadId;
// The signed-in accounts' mail services.
using MailProviders = std::map<AccountId, std::shared_ptr<provider::MailProvider>>;

// What the application reads of the world besides its files: the clock, the zone,
// the services' addresses and the openers. The defaults are the real ones; tests pin
// them.
struct Settings {
    // UTC seconds now; empty: the system clock.
    std::function<std::int64_t()> clock;
    // The local zone every date is shown and read in (an IANA name; one the database
    // lacks counts as UTC): the machine's zone unless pinned.
    std::string zone = core::calendar::local_zone();
    // The services, their trust anchors, the browser opener and the token directory.
    provider::Settings provider;
    // Opens a file with the desktop's default application; returns an error text,
    // empty on success. Empty: the platform opener.
    std::function<std::string(const std::string&)> file_opener;
    // Whether the window's transparency can be seen; empty: ask the platform.
    std::optional<bool> shows_transparency;

    std::int64_t now() const;
    // The calendar services' settings: `provider` in this zone.
    provider::Settings calendar_provider() const {
        provider::Settings s = provider;
        s.zone = zone;
        return s;
    }
    // `zone` in the tz database, UTC for a name it lacks.
    const date::time_zone* local_tz() const { return core::calendar::zone_or_utc(zone); }
    // Milliseconds since 1970: the pinned clock's seconds, or the system clock's.
    std::int64_t now_ms() const;
    std::string open_file(const std::string& path) const;
};

// The compose form.
struct ComposeState {
    std::optional<AccountId> from;
    std::string to;
    std::string cc;
    std::string subject;
    std::string body;  // the text the form opened with; the live text is App::compose_body
    std::optional<ThreadId> thread_id;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;  // the thread's message ids a reply sends on
    std::optional<ThreadId> actioned_thread;
    // The account of `actioned_thread`: the From picker may send from another one.
    std::optional<AccountId> actioned_account;

    core::draft::Draft to_draft() const;
    bool operator==(const ComposeState&) const = default;
};

// Local ids of the "{prefix}:{milliseconds}" kind (new to-dos, outbox placeholders), on
// the app's clock: each is at least a millisecond after the one before, so two made
// within one millisecond differ.
struct LocalIds {
    std::int64_t last_ms = 0;

    std::string next(std::string_view prefix, std::int64_t now_ms) {
        last_ms = std::max(now_ms, last_ms + 1);
        return std::string(prefix) + ":" + std::to_string(last_ms);
    }
    bool operator==(const LocalIds&) const = default;
};

// The editors' writes in flight. One to-do save at a time: the editor closes when the
// save it started succeeds, and closing the editor leaves a save under way unwanted.
// One event save or delete at a time: another submit waits for its answer.
struct EditorWrites {
    Tags todo_save;
    bool event_write = false;

    bool todo_saving() const { return static_cast<bool>(todo_save.current()); }
    // A new save; its answer carries the tag.
    Tag start_todo_save() { return todo_save.next(); }
    // Whether the answer tagged `tag` is the save under way, which is over then.
    bool end_todo_save(Tag tag) {
        if (!todo_save.wanted(tag)) return false;
        todo_save.drop();
        return true;
    }
    void forget_todo_save() { todo_save.drop(); }
    bool event_writing() const { return event_write; }
    void start_event_write() { event_write = true; }
    void end_event_write() { event_write = false; }
};

// The to-do editor form.
struct TodoDraft {
    std::optional<std::string> id;
    std::string title;
    std::string due;  // "YYYY-MM-DD" or empty
    std::string notes;
    std::optional<ThreadId> source_thread_id;
    std::optional<std::int64_t> created_at;
    std::optional<std::int64_t> completed_at;
    bool done = false;
    bool operator==(const TodoDraft&) const = default;
};


// One signed-in account's run: its sign-in, the abort handles of its tasks, its running
// sync pass and its outbox lane. A task of the account gets copies of what it needs and
// shares nothing with it but the kit's abort handle.
struct AccountRun {
    // The outbox drain: each account's rows go out on a lane of their own, so a stalled
    // server holds back only its own account.
    struct Lane {
        Tag task;  // the running pass; none while no pass runs
        // Rows sent whose removal failed: never sent again in this sign-in, and removed
        // by a later pass.
        std::set<std::int64_t> owed;
        // The last pass that reached the server met a network or authorisation failure.
        bool offline = false;

        bool running() const { return static_cast<bool>(task); }
        // A pass ended with `owed` left, after performing `processed` rows, with the
        // server reached (`online`) or not. A pass that performed nothing (no row due, or
        // each held by another program) says nothing about the server: an offline
        // account stays offline.
        void passed(std::set<std::int64_t> left, bool online, std::uint64_t processed) {
            task = {};
            owed = std::move(left);
            if (!online)
                offline = true;
            else if (processed > 0)
                offline = false;
        }
        bool operator==(const Lane&) const = default;
    };

    // The sign-in: a task of the account carries the one it started under, and what it
    // brings back is dropped when that is no longer the account's.
    std::uint64_t sign_in = 0;
    // The running tasks that signing out aborts, by the tag their final message carries.
    std::map<Tag, kit::Handle> tasks;
    // The running sync pass (none while none runs): a tick skips the account while it
    // runs, so two passes never overlap, and only its own end clears it.
    Tag sync_pass;
    Lane drain;

    bool syncing() const { return static_cast<bool>(sync_pass); }
};

// The runs of the accounts. A run begins with the account's sign-in, or at start-up for
// an account stored signed in, and ends with its sign-out, which aborts its tasks and
// forgets it; nothing else begins one. Sign-ins and tags are numbered across all
// accounts and never reused, so a late task of an ended sign-in never matches a later
// one of its account.
struct AccountRuns {
    std::map<AccountId, AccountRun> accounts;
    std::uint64_t last_sign_in = 0;
    Tags task_tags;

    // The account's run; null while it has none.
    AccountRun* find(const AccountId& account);
    const AccountRun* find(const AccountId& account) const;
    // The account's current sign-in; 0 while it has no run.
    std::uint64_t sign_in(const AccountId& account) const;
    // A new sign-in of the account, which begins its run: what an earlier one started no
    // longer applies.
    void signed_in(const AccountId& account);
    // Aborts every running task of the account, its sync pass and drain lane with them,
    // and forgets the run.
    void sign_out(const AccountId& account);

    Tag next_task() { return task_tags.next(); }
    // The task tagged `tag` is one the account's sign-out aborts; an account without a
    // run has nothing to sign out of.
    void hold(const AccountId& account, Tag tag, kit::Handle handle);
    // The task tagged `tag` has ended by itself: nothing of it is left to abort.
    void ended(Tag tag);
    std::size_t tasks_of(const AccountId& account) const;

    // A new sync pass of the account, under the tag it returns; none while one runs or
    // while the account has no run.
    std::optional<Tag> start_pass(const AccountId& account);
    // The pass tagged `tag` ended; the end of an earlier pass leaves the running one.
    void end_pass(const AccountId& account, Tag tag);
    bool syncing(const AccountId& account) const;
    bool any_syncing() const;

    // A new pass of the account's drain lane, under the tag it returns; none while one
    // runs or while the account has no run.
    std::optional<Tag> start_lane(const AccountId& account);
    // The lane's pass ended: the lane is free again. A pass of the current sign-in
    // leaves what it owes and what it learnt of the server; false for one of an earlier
    // sign-in, whose result no longer applies.
    bool lane_ended(const message::OutboxDrained& pass);
    // A lane runs.
    bool draining() const;
    // The application shows offline while one lane is, whatever the others report.
    bool offline() const;
};

// One model download.
struct DownloadState {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    bool paused = false;
    bool operator==(const DownloadState&) const = default;
};

// An invitation whose answer is being sent. A choice made meanwhile waits in `queued`
// and goes out when the first is answered, so the server hears them in order.
struct InviteInFlight {
    ThreadId thread;
    std::optional<core::calendar::ResponseStatus> before;  // the card before the answer
    core::calendar::ResponseStatus sent{};
    std::optional<provider::RsvpChoice> queued;
};

struct App {
    explicit App(store::Store s) : store(std::move(s)) {}

    // Services and accounts.
    store::Store store;
    core::config::AppConfig config;
    MailProviders mail_providers;
    std::vector<core::types::Account> accounts;
    core::types::AccountScope account_scope;
    std::optional<AccountId> active_account;
    std::shared_ptr<provider::MailProvider> connecting;
    std::uint64_t connect_generation = 0;
    std::size_t account_selection = 0;
    bool oauth_configured = false;
    // Each signed-in account's run: its sign-in, its sync pass, its outbox drain lane,
    // and the thread-body fetches and attachment openings that signing out aborts. The
    // design's single `draining` flag is runs.draining(): whether any lane runs.
    AccountRuns runs;

    // Mail list and reader. The rows on screen, the list they are of and its reads: only
    // its own members change what it shows (shown_list.h holds the rules of the list).
    ShownList threads;
    std::size_t selection = 0;
    std::optional<core::types::Thread> reader_thread;
    // The load open_thread last asked the store for; a load of an earlier open, or one
    // that comes back after the reader closed, is stale and dropped.
    Tags reader_loads;
    std::map<ThreadId, core::types::ThreadState> thread_states;
    std::set<MessageId> expanded;
    std::set<MessageId> quoted_shown;
    // The open thread's texts as the reader shows them.
    ShownTexts reader_texts;
    std::optional<ThreadId> reader_state_id;
    std::optional<kit::Viewport> inbox_viewport;
    kit::WidgetId inbox_scroll_id = kit::WidgetId::unique();
    kit::WidgetId todo_scroll_id = kit::WidgetId::unique();
    std::vector<core::types::Label> labels;
    std::optional<LabelId> current_label = LabelId("INBOX");
    std::string search_query;
    // Tags every search task; a result with another tag, or one that arrives after
    // search closed, is stale.
    Tags searches;
    // The store's data version each whole read of a list on its way was asked at, and
    // that of the rows shown when a whole read brought them: while the store keeps it, a
    // read of the same list would bring them again.
    std::map<Tag, std::pair<ListKey, std::uint64_t>> read_versions;
    std::optional<std::pair<ListKey, std::uint64_t>> shown_version;
    // The list a "go to" asked for while the rows shown are still another list's, and the
    // keys typed on the list meanwhile: they act on the new rows once they show, never on
    // rows the person did not see under that title.
    std::optional<ListKey> switching_to;
    std::vector<command::Action> held_keys;
    // Enter in the search card made its results the list, until Escape or another list.
    bool search_listed = false;
    bool online = true;
    std::uint64_t queued_count = 0;
    bool prefetching = false;
    std::uint64_t prefetch_left = 0;
    bool prefetching_attachments = false;
    bool caching_attachments = false;

    // Mail changes: the ledger holds the one undo slot (the design's `undo`, now
    // mail_changes.entry()) and the changes whose store result has not come.
    MailChanges mail_changes;

    // Compose.
    ComposeState compose;
    kit::editor::Content compose_body;
    kit::WidgetId compose_body_id = kit::WidgetId::unique();
    // The ids of new to-dos and of outbox placeholders. (The thread a queued reply
    // answers is kept in its outbox row, so it is marked actioned once sent even after a
    // restart.)
    LocalIds local_ids;

    // To-dos and the suggestion.
    std::vector<core::types::Todo> todos;
    std::size_t todo_selection = 0;
    TodoDraft todo_draft;
    kit::WidgetId todo_title_input_id = kit::WidgetId::unique();
    std::shared_ptr<ai::EngineHandle> engine = std::make_shared<ai::EngineHandle>();
    // The to-do draft as the suggestion flow last filled it: a late suggestion leaves an
    // editor alone whose draft the user has changed since.
    std::optional<TodoDraft> suggested_draft;
    std::optional<core::types::Thread> pending_extraction;
    // The to-do and event editors' writes in flight.
    EditorWrites editor_writes;

    // Models: where catalogue models download from, the downloads and their abort
    // handles by model id (pausing and cancelling abort them, which stops the transfer
    // the task holds).
    ai::model::Hub model_hub;
    std::map<std::string, DownloadState> downloads;
    std::map<std::string, kit::Handle> download_handles;
    // The machine's memory and the ids of the catalogue models on disk, as Settings
    // shows them; read by inspect_models when Settings opens and after each download or
    // removal, so the view never looks at the disk.
    std::optional<std::uint64_t> machine_ram;
    std::set<std::string> installed_models;

    // Palette, status and inputs.
    std::string palette_query;
    std::vector<command::Command> palette_matches = command::catalog();
    std::size_t palette_selection = 0;
    // The palette's scrolling list, kept so the highlighted row stays in view.
    kit::WidgetId palette_scroll_id = kit::WidgetId::unique();
    std::string status;
    kit::WidgetId search_input_id = kit::WidgetId::unique();
    kit::WidgetId palette_input_id = kit::WidgetId::unique();
    kit::WidgetId compose_to_input_id = kit::WidgetId::unique();

    // Blocked senders, and the overlay's scrolling list, moved to keep the highlight in
    // sight.
    std::vector<std::string> blocked;
    std::size_t blocklist_selection = 0;
    kit::WidgetId blocklist_scroll_id = kit::WidgetId::unique();

    // Calendar and invitations.
    std::map<AccountId, std::shared_ptr<provider::calendar::CalendarProvider>> calendar_providers;
    std::vector<core::calendar::Calendar> calendars;
    std::vector<core::calendar::CalEvent> events;
    date::year_month_day calendar_date{};
    CalendarMode calendar_mode = CalendarMode::Month;
    ui::calendar::TzChoice display_zone;
    std::size_t event_focus = 0;
    std::optional<core::calendar::CalEvent> editing_event;
    core::calendar::EventDraft event_draft;
    kit::WidgetId event_title_input_id = kit::WidgetId::unique();
    std::map<MessageId, core::calendar::CalendarInvite> thread_invites;
    std::map<MessageId, core::calendar::ResponseStatus> invite_responses;
    // Invitations whose answer is being sent.
    std::map<MessageId, InviteInFlight> invite_pending;

    // Views, windows and appearance.
    ViewKind view_kind = ViewKind::Inbox;
    ViewKind base_view_kind = ViewKind::Inbox;
    std::optional<char> pending_chord;
    std::optional<kit::WindowId> main_window;
    std::optional<kit::WindowId> settings_window;
    SettingsTab settings_tab = SettingsTab::General;
    ui::theme::ThemeChoice theme_choice = ui::theme::ThemeChoice::CatppuccinMacchiato;
    ui::theme::TransparencyChoice transparency = ui::theme::TransparencyChoice::Low;
    // Where the platform cannot show transparency, backgrounds are drawn as with None,
    // whatever the choice says (the choice is kept for a later run that can).
    bool shows_transparency = true;
    ui::theme::TransparencyChoice drawn_transparency() const {
        return shows_transparency ? transparency : ui::theme::TransparencyChoice::None;
    }

    // The clock, zone, services and openers.
    Settings settings;

    // --- boot.cpp: start-up and the per-window functions.
    static std::pair<App, Task> boot();
    static std::pair<App, Task> boot(Settings settings);
    std::string title(kit::WindowId window) const;
    kit::Theme theme(kit::WindowId window) const;
    kit::Appearance style(const kit::Theme& theme) const;
    std::int64_t now() const { return settings.now(); }
    // Today's date in the local zone.
    date::year_month_day today() const;

    // --- update.cpp: the one place the state changes.
    Task update(Message message);

    // --- dispatch.cpp
    Task dispatch(command::Action action);
    Task escape();
    void show_pane(ViewKind pane);
    void open_overlay(ViewKind overlay);
    void close_overlay();

    // --- lists.cpp: thread lists and labels.
    Task go_to_label(const std::string& label, const std::string& title);
    Task reload_threads();
    // The tag of a new read of the list shown, which `threads` learns of.
    Tag next_list_read();
    // Notes the store's data version for whole read `read` of the list shown, asked now.
    void note_whole_read(Tag read);
    // Whether the rows shown are what a whole read of the list shown would bring: the
    // store has not changed since their read was asked.
    bool list_unchanged() const;
    // The one way rows reach the screen: the rows `read` brought, with every edit they
    // may lack; the rows they replace are freed off the main thread.
    void show_list(Tag read, std::vector<core::types::Thread> rows);
    // Local changes to the rows, each recorded for the reads on their way (ShownList says
    // how); `change` tags the change or store write that makes it. Row `i` leaves the
    // list (and is returned); `effect` is what the change did to it.
    core::types::Thread take_out(std::size_t i, Effect effect, Tag change);
    // Row `i` becomes the row as `effect` left it, or leaves a list it no longer belongs
    // to; returns whether it is still listed.
    bool change_in_place(std::size_t i, Effect effect, Tag change);
    // `entry`'s change (`change`) taken back where the thread belongs, and only what it
    // did; the selection follows a thread the change took out.
    // Returns what was done to take it back; `as` tags that edit (ShownList::take_back).
    Effect take_back(const UndoEntry& entry, Tag change, Tag as = {});
    // A change that reached a thread wherever it is listed, or not (ShownList::edit).
    std::optional<std::size_t> edit_thread(Effect effect, Tag change);
    // Nothing on its way to the store: the reads asked for from now on hold every edit.
    void settle_edits();
    // Keys held while a "go to" list was on its way, applied to it now it shows.
    Task release_held_keys();
    Task reload_labels() const;
    void refresh_inbox_status();
    Task keep_selection_visible();

    // --- reader.cpp: opening a thread, prefetch and attachments.
    Task open_thread(const ThreadId& thread_id);
    void sync_reader_state();
    Task maybe_prefetch();
    Task maybe_prefetch_attachments();

    // --- triage.cpp: optimistic mail changes and undo.
    // What a change that takes the target row out of the list with undo does: its
    // entry's description, the status it shows, what it does to the row and its kind.
    struct Removal {
        std::string description;
        std::string shown;
        Effect effect;
        MailChanges::Kind kind = MailChanges::Kind::Labels;
        std::optional<MailChanges::Block> block;
        std::optional<std::string> blocked_email;
    };
    // Row `i` leaves the list and the change takes the undo slot; `write` makes its store
    // write from the row and what the slot handed out; the reader moves on.
    Task remove_with_undo(std::size_t i, Removal removal,
                          const std::function<Task(const core::types::Thread&, const MailChanges::Taken&)>& write);
    Task triage_remove(const std::string& description, std::vector<LabelId> add, std::vector<LabelId> remove);
    Task toggle_star();
    Task set_unread(bool unread);
    // Star or read state: the flag flips on the entry (and the open thread), the label
    // change goes to the store, and the slot can take it back.
    Task toggle_flag(const LabelId& label, bool on, const std::string& status_text);
    Task perform_undo();

    // --- remind.cpp: remind-me-later, dismiss and hiding.
    Task hide_target(const std::string& description, core::types::HideKind kind, std::optional<std::int64_t> until);
    void open_remind_picker();
    Task pick_remind(std::uint8_t digit);
    Task mark_actioned(const AccountId& account, const ThreadId& thread_id);

    // --- blocking.cpp: blocking a sender.
    Task block_sender();

    // --- blocked.cpp: the blocked-sender list.
    Task reload_blocked() const;
    // Scrolls the overlay's list so that the highlighted row is in sight.
    Task keep_blocked_visible();

    // --- outbox.cpp: the drain and sending.
    Task maybe_drain();
    // Stores the placeholder and queues the send, with the thread it answers (marked
    // actioned once sent); yields SendQueued.
    Task queue_send(const AccountId& account, core::types::Thread placeholder, core::draft::Draft draft,
                    std::optional<std::pair<AccountId, ThreadId>> actioned);
    static core::types::Thread outbox_placeholder(const std::vector<core::types::Account>& accounts,
                                                  const AccountId& account, const std::string& placeholder_id,
                                                  const core::draft::Draft& draft, std::int64_t now);

    // --- compose.cpp: compose, reply and forward.
    Task start_compose();
    Task start_reply(bool all);
    Task start_forward();
    // The drain sent these messages: the threads they answer are marked actioned now.
    Task messages_sent(const std::vector<message::OutboxSent>& sent);
    // Opens the compose form again with a message that could not be queued.
    Task reopen_compose(const AccountId& account, const core::draft::Draft& draft,
                        const std::optional<std::pair<AccountId, ThreadId>>& actioned);

    // --- accounts.cpp: adding, signing out and the sync passes the arms start.
    Task start_add_account();
    // A sync pass of the account, unless one of its passes runs (two never overlap).
    // The first pass after a sign-in (`first`) stores the account first (`added`, when
    // it is new), clears the sample mailbox and reads the labels.
    Task sync_account(const AccountId& account, bool first = false,
                      std::optional<core::types::Account> added = std::nullopt);
    // The account's current sign-in; that of every account with a provider.
    message::SignIn sign_in_of(const AccountId& account);
    std::vector<message::SignIn> provider_sign_ins();
    // `task` of the account as one that signing out aborts, under `tag` (from
    // runs.next_task()), which its final message carries back; once aborted, it ends in
    // AccountTaskAborted instead.
    Task until_sign_out(const AccountId& account, Tag tag, Task task);
    // After a task that ran under `ran`: removes the store data (rows, cursor and
    // attachment files) of each of these accounts that was signed out since and is not
    // signed in again, which a late write of the task may have put back.
    Task forget_signed_out(const std::vector<message::SignIn>& ran) const;

    // --- invites.cpp: invitations of the open thread.
    Task load_invites_for_thread(const core::types::Thread& thread);

    // --- todos.cpp
    Task open_todos();
    Task new_todo_editor();
    Task open_todo_editor(const std::string& todo_id);
    Task toggle_todo(const std::string& todo_id);
    Task keep_todo_visible();
    Task reload_todos() const;
    Task save_todo();
    std::string todos_status() const;

    // --- suggest.cpp: the to-do suggestion flow.
    Task make_todo();
    Task run_extraction(core::types::Thread thread);
    Task open_todo_editor_from_suggestion(core::types::TodoSuggestion suggestion);

    // --- calendar.cpp: navigation, loading and sync.
    Task open_calendar();
    Task shift_calendar(int step);
    std::vector<core::calendar::CalEvent> events_in_focus() const;
    Task reload_calendars() const;
    Task reload_calendar_events() const;
    Task sync_calendar(const AccountId& account);
    Task sync_active_calendars();

    // --- events.cpp: event editing and invitation replies.
    Task new_event_editor();
    Task open_event_editor(const std::string& event_id);
    Task delete_event();
    Task save_event();
    Task respond_to_invite(const MessageId& message_id, provider::RsvpChoice choice);

    // --- models.cpp: model downloads and selection.
    Task start_model_download(const ai::model::ModelEntry& model_entry);
    Task inspect_models() const;

    // --- menu.cpp: appearance preferences and the settings window.
    void save_preferences() const;
    Task open_settings();
    Task close_settings();
};

}  // namespace app
