/*
 * Gives each message its printable name by using the variant's index as the position in a fixed
 * table. The table is matched to the variant by order alone, so a new message kind needs its name
 * at the same place in both lists.
 */
#include "app/message.h"

#include <array>

namespace app::message {

namespace {

// Sized by the variant, so one name too many does not compile. Position decides the match: Action
// is 0, SelectNext 1 and ThreadsLoaded 9.
constexpr std::array<std::string_view, std::variant_size_v<Message>> kNames{
    "Action", "SelectNext", "SelectPrevious", "SelectIndex", "InboxScrolled", "ThreadClicked", "CloseReader",
    "MessageToggled", "QuotedToggled", "ThreadsLoaded", "ThreadOpened", "ThreadBodiesLoaded", "LabelsLoaded",
    "SearchResults", "SearchChanged", "SearchSubmitted", "SearchClosed", "ComposeToChanged", "ComposeCcChanged",
    "ComposeSubjectChanged", "ComposeBodyEdited", "ComposeSubmitted", "ComposeSent", "ComposeDiscarded",
    "PaletteRequested", "PaletteQueryChanged", "PaletteSelectNext", "PaletteSelectPrevious", "PaletteSubmitted",
    "PaletteClosed", "ArchiveRequested", "TrashRequested", "StarRequested", "MarkReadRequested",
    "MarkUnreadRequested", "BlockSenderRequested", "SenderBlocked", "MutationDone", "OutboxDrained", "SendQueued",
    "Authenticated", "Synced", "AddAccountClicked", "ConnectCancelled", "AccountAdded", "AccountScopeSelected",
    "ComposeFromChanged", "SignOutClicked", "AccountRemoved", "AccountTaskAborted", "ThreadStatesLoaded",
    "SnoozesProcessed", "SyncTick", "SyncFinished", "BodiesPrefetched", "AttachmentsPrefetched", "AttachmentClicked",
    "AttachmentOpened",
    "TodosLoaded", "TodoToggled", "TodoClicked", "TodoDeleteRequested", "TodoTitleChanged", "TodoDueChanged",
    "TodoNotesChanged", "TodoEditorSubmitted", "TodoEditorClosed", "TodoSuggested", "CalendarsLoaded",
    "EventsLoaded", "CalendarSynced", "CalendarToggled", "TimeZoneSelected", "EventClicked", "EventSaved",
    "EventDeleted", "EventTitleChanged", "EventStartChanged", "EventEndChanged", "EventLocationChanged",
    "EventDescriptionChanged", "EventGuestsChanged", "EventAllDayToggled", "EventCalendarChanged",
    "EventEditorSubmitted", "EventDeleteClicked", "EventEditorClosed", "RsvpClicked", "InviteActioned",
    "InvitesLoaded", "ModelSelected", "DownloadModelClicked", "DownloadProgressed", "DownloadFinished",
    "PauseDownloadClicked", "ResumeDownloadClicked", "CancelDownloadClicked", "RemoveModelClicked", "ModelRemoved",
    "ModelsInspected", "WindowClosed", "SettingsTabSelected", "HelpClosed", "MenuItem", "BlockedLoaded",
    "UnblockClicked", "Noop",
};
// With a name too few the last element would be an empty view, and this check would fail. It looks
// at the last entry only, so the order of those before it has to be kept by hand.
static_assert(kNames.back() == "Noop", "one name for each kind of message, in the variant's order");

}  // namespace

// The view points at a string literal and so outlives the message. The message must hold a value,
// since a valueless variant's index lies outside the table.
std::string_view name(const Message& m) { return kNames[m.index()]; }

}  // namespace app::message
