#pragma once
// The one type of event the update loop consumes: every key press, click, edit, timer
// tick, menu item, window close and task result is exactly one Message. Every payload
// is a plain copyable value.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/command.h"
#include "app/kinds.h"
#include "app/late.h"
#include "core/calendar.h"
#include "error/error.h"
#include "core/types.h"
#include "provider/provider.h"
#include "store/undoable.h"
#include "kit/scrollable.h"
#include "kit/text_editor.h"
#include "kit/window.h"

namespace app::message {

using core::Result;
using core::types::AccountId;
using core::types::MessageId;
using core::types::ThreadId;

// Thread list and reader.
struct Action { command::Action action; };
struct SelectNext {};
struct SelectPrevious {};
struct SelectIndex { std::size_t index = 0; };
struct InboxScrolled { kit::Viewport viewport; };
struct ThreadClicked { ThreadId thread_id; };
struct CloseReader {};
struct MessageToggled { MessageId message_id; };
struct QuotedToggled { MessageId message_id; };
// `load` tags a thread-list read (App::list_reads), so an older list never replaces a newer one.
// `first_page`: only the newest threads of the list, read first so the window shows rows
// at once; the whole list follows.
struct ThreadsLoaded { Result<std::vector<core::types::Thread>> result; Tag load; bool first_page = false; };
// `load` tags the open that asked for the thread; a load no longer wanted is dropped.
struct ThreadOpened { Result<std::optional<core::types::Thread>> result; Tag load; };
// `task` tags the fetch among the tasks sign-out aborts (App::runs; 0: none).
struct ThreadBodiesLoaded { Result<std::optional<core::types::Thread>> result; Tag task; };
struct LabelsLoaded { Result<std::vector<core::types::Label>> result; };
// `query` tags the search that produced the result, so a late one can be told apart;
// `read` is its read among the list reads (App::list_reads).
struct SearchResults { Result<std::vector<core::types::Thread>> result; Tag query; Tag read = {}; };
struct SearchChanged { std::string text; };
struct SearchSubmitted {};
struct SearchClosed {};
// Compose.
struct ComposeToChanged { std::string text; };
struct ComposeCcChanged { std::string text; };
struct ComposeSubjectChanged { std::string text; };
struct ComposeBodyEdited { kit::editor::Action action; };
struct ComposeSubmitted {};
struct ComposeSent { Result<void> result; };
struct ComposeDiscarded {};
// Palette.
struct PaletteRequested {};
struct PaletteQueryChanged { std::string text; };
struct PaletteSelectNext {};
struct PaletteSelectPrevious {};
struct PaletteSubmitted {};
struct PaletteClosed {};
// Mail changes.
struct ArchiveRequested {};
struct TrashRequested {};
struct StarRequested {};
struct MarkReadRequested {};
struct MarkUnreadRequested {};
struct BlockSenderRequested {};
// `tag` names the change the result belongs to (0: a change without an undo entry);
// the result is what the block did in the store (store::BlockOutcome: whether the address
// was new to the list, and the inbox threads it archived); `account`: the blocked
// thread's, whose other threads the block archived.
struct SenderBlocked { Result<store::BlockOutcome> result; Tag tag; AccountId account = {}; };
// `tag`: the change's or write's own (App::mail_changes). What a change did the store
// keeps for its undo.
struct MutationDone {
    Result<void> result;
    Tag tag;
};
// A queued message that went out: its account, its placeholder, and the thread it
// answers (with that thread's account), to be marked actioned now.
struct OutboxSent {
    AccountId account;
    std::string placeholder_id;
    std::optional<std::pair<AccountId, ThreadId>> actioned;
    bool operator==(const OutboxSent&) const = default;
};
// `refused`: the server's replies to messages it refused for good in the pass; `sent`:
// the messages that went out; `account`: whose lane the pass was, under the sign-in
// `sign_in`; `owed`: that lane's rows sent whose removal is still owed.
struct OutboxDrained {
    std::uint64_t remaining = 0;
    std::uint64_t processed = 0;
    bool online = true;
    std::vector<std::string> refused;
    std::vector<OutboxSent> sent;
    AccountId account;
    std::set<std::int64_t> owed;
    std::uint64_t sign_in = 0;  // the account's sign-in the pass ran under (AccountRuns)
    Tag task;  // the lane's pass among the tasks sign-out aborts (App::runs)
};
// A message stored as its placeholder and queued to send, with what the form needs
// back when that write failed: the sending account, the placeholder and the draft, and
// the thread it answers.
struct SendQueued {
    Result<void> result;
    AccountId account;
    std::string placeholder_id;
    provider::Draft draft;
    std::optional<std::pair<AccountId, ThreadId>> actioned;
};
// Accounts and sync.
// The sign-in of an account a task ran under (App::runs), carried back by the
// task's final message so that the arm can tell whether the account was signed out
// meanwhile.
struct SignIn {
    AccountId account;
    std::uint64_t generation = 0;
    bool operator==(const SignIn&) const = default;
};
struct Authenticated { Result<core::types::Account> result; };
// `account` names the account the pass was for (empty for none). `task` tags the pass,
// among the tasks sign-out aborts too (App::runs), so only its own end clears the
// account's running pass.
struct Synced { Result<void> result; AccountId account; Tag task; };
struct AddAccountClicked {};
struct ConnectCancelled {};
struct AccountAdded { std::uint64_t generation = 0; Result<core::types::Account> result; };
struct AccountScopeSelected { core::types::AccountScope scope; };
struct ComposeFromChanged { std::string account_id; };
struct SignOutClicked { AccountId account_id; };
struct AccountRemoved { Result<std::string> result; };
// A task of the account that signing out aborted has ended: nothing of it runs any
// more. `ran_under`: the sign-in it was started under.
struct AccountTaskAborted { SignIn ran_under; };
struct ThreadStatesLoaded { Result<std::vector<std::pair<ThreadId, core::types::ThreadState>>> result; };
struct SnoozesProcessed { Result<std::vector<ThreadId>> result; };
struct SyncTick {};
struct SyncFinished { Result<std::vector<core::types::Thread>> result; Tag load; };
// The prefetchers' passes: `ran_under` holds the sign-in of each account they ran for.
struct BodiesPrefetched {
    std::uint64_t fetched = 0;
    std::uint64_t left = 0;
    bool online = true;
    std::vector<SignIn> ran_under;
};
struct AttachmentsPrefetched {
    std::uint64_t fetched = 0;
    bool more = false;
    bool online = true;
    std::vector<SignIn> ran_under;
};
struct AttachmentClicked { MessageId message_id; core::types::Attachment attachment; };
// `task` tags the opening among the tasks sign-out aborts (App::runs; 0: none).
struct AttachmentOpened { Result<void> result; Tag task; };
// To-dos.
// `save` tags the to-do save that produced the list (0: any other load), so the editor
// closes only once its own write has succeeded.
struct TodosLoaded { Result<std::vector<core::types::Todo>> result; std::uint64_t save = 0; };
struct TodoToggled { std::string id; };
struct TodoClicked { std::string id; };
struct TodoDeleteRequested { std::string id; };
struct TodoTitleChanged { std::string text; };
struct TodoDueChanged { std::string text; };
struct TodoNotesChanged { std::string text; };
struct TodoEditorSubmitted {};
struct TodoEditorClosed {};
struct TodoSuggested { Result<core::types::TodoSuggestion> result; };
// Calendar and invitations.
struct CalendarsLoaded { Result<std::vector<core::calendar::Calendar>> result; };
struct EventsLoaded { Result<std::vector<core::calendar::CalEvent>> result; };
struct CalendarSynced { Result<void> result; };
struct CalendarToggled { std::string calendar_id; };
struct TimeZoneSelected { std::optional<std::string> zone; };
struct EventClicked { std::string event_id; };
struct EventSaved { Result<core::calendar::CalEvent> result; };
struct EventDeleted { Result<std::string> result; };
struct EventTitleChanged { std::string text; };
struct EventStartChanged { std::string text; };
struct EventEndChanged { std::string text; };
struct EventLocationChanged { std::string text; };
struct EventDescriptionChanged { std::string text; };
struct EventGuestsChanged { std::string text; };
struct EventAllDayToggled { bool all_day = false; };
struct EventCalendarChanged { std::string calendar_id; };
struct EventEditorSubmitted {};
struct EventDeleteClicked {};
struct EventEditorClosed {};
struct RsvpClicked { MessageId message_id; provider::RsvpChoice choice{}; };
// `message_id` names the invitation answered, so a failed answer can be taken back.
struct InviteActioned { Result<void> result; MessageId message_id; };
// `thread_id` is the thread the invitations were looked up for; a late result for a
// thread no longer open is dropped.
struct InvitesLoaded {
    Result<std::vector<std::pair<MessageId, core::calendar::CalendarInvite>>> result;
    ThreadId thread_id;
};
// Models, settings, windows and the menu bar.
struct ModelSelected { std::string model_id; };
struct DownloadModelClicked { std::string model_id; };
struct DownloadProgressed { std::string model_id; std::uint64_t downloaded = 0; std::optional<std::uint64_t> total; };
struct DownloadFinished { std::string model_id; Result<void> result; };
struct PauseDownloadClicked { std::string model_id; };
struct ResumeDownloadClicked { std::string model_id; };
struct CancelDownloadClicked { std::string model_id; };
struct RemoveModelClicked { std::string model_id; };
struct ModelRemoved { Result<std::string> result; };
// What Settings shows of the machine: its memory and the catalogue models on disk.
struct ModelsInspected { std::optional<std::uint64_t> ram; std::set<std::string> installed; };
struct WindowClosed { kit::WindowId window; };
struct SettingsTabSelected { SettingsTab tab{}; };
struct HelpClosed {};
struct MenuItem { std::string id; };
// Blocked senders.
struct BlockedLoaded { Result<std::vector<std::string>> result; };
struct UnblockClicked { std::string email; };
struct Noop {};

using Message = std::variant<
    Action, SelectNext, SelectPrevious, SelectIndex, InboxScrolled, ThreadClicked, CloseReader, MessageToggled,
    QuotedToggled, ThreadsLoaded, ThreadOpened, ThreadBodiesLoaded, LabelsLoaded, SearchResults, SearchChanged,
    SearchSubmitted, SearchClosed, ComposeToChanged, ComposeCcChanged, ComposeSubjectChanged, ComposeBodyEdited,
    ComposeSubmitted, ComposeSent, ComposeDiscarded, PaletteRequested, PaletteQueryChanged, PaletteSelectNext,
    PaletteSelectPrevious, PaletteSubmitted, PaletteClosed, ArchiveRequested, TrashRequested, StarRequested,
    MarkReadRequested, MarkUnreadRequested, BlockSenderRequested, SenderBlocked, MutationDone, OutboxDrained,
    SendQueued, Authenticated, Synced, AddAccountClicked, ConnectCancelled, AccountAdded, AccountScopeSelected,
    ComposeFromChanged, SignOutClicked, AccountRemoved, AccountTaskAborted, ThreadStatesLoaded, SnoozesProcessed,
    SyncTick, SyncFinished, BodiesPrefetched, AttachmentsPrefetched, AttachmentClicked, AttachmentOpened, TodosLoaded,
    TodoToggled, TodoClicked, TodoDeleteRequested, TodoTitleChanged, TodoDueChanged, TodoNotesChanged,
    TodoEditorSubmitted, TodoEditorClosed, TodoSuggested, CalendarsLoaded, EventsLoaded, CalendarSynced,
    CalendarToggled, TimeZoneSelected, EventClicked, EventSaved, EventDeleted, EventTitleChanged, EventStartChanged,
    EventEndChanged, EventLocationChanged, EventDescriptionChanged, EventGuestsChanged, EventAllDayToggled,
    EventCalendarChanged, EventEditorSubmitted, EventDeleteClicked, EventEditorClosed, RsvpClicked, InviteActioned,
    InvitesLoaded, ModelSelected, DownloadModelClicked, DownloadProgressed, DownloadFinished, PauseDownloadClicked,
    ResumeDownloadClicked, CancelDownloadClicked, RemoveModelClicked, ModelRemoved, ModelsInspected, WindowClosed,
    SettingsTabSelected, HelpClosed, MenuItem, BlockedLoaded, UnblockClicked, Noop>;

static_assert(std::variant_size_v<Message> == 107);

// The variant's name ("ThreadsLoaded"), for logs and test output.
std::string_view name(const Message& m);

}  // namespace app::message

namespace app {
using message::Message;
}
