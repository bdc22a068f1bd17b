#pragma once
// One update arm per message. Which file holds an arm is the ownership table; a
// feature's key handling (its `in_*` view handler and its `*_command`s, called from
// App::dispatch) sits beside its arms:
//   dispatch.cpp         the generic Action (keys, palette and menus): chords, modal
//                        views, and the commands every view takes
//   update_lists.cpp     thread list: loading, highlight, labels, thread states, the
//                        list a sync pass brings, Noop; the keys of the list and reader
//   update_reader.cpp    reader: opening a thread, its bodies, toggles, attachments
//   update_search.cpp    search
//   update_prefetch.cpp  body and attachment prefetch results
//   update_compose.cpp   compose, reply and forward
//   update_mail.cpp      mail changes and the outbox; the mail commands and the
//                        remind picker's keys
//   update_blocked.cpp   blocked senders; the blocked list's keys
//   update_accounts.cpp  accounts, sync and the minute timer; the accounts overlay's keys
//   update_todos.cpp     to-dos and the to-do editor; the to-do pane's keys
//   update_calendar.cpp  calendar pane: calendars, events, calendar sync, shown zone;
//                        the calendar commands and the pane's keys
//   update_events.cpp    event editor
//   update_invites.cpp   invitations of the open thread
//   update_palette.cpp   command palette
//   update_windows.cpp   windows, settings tab, help and the menu bar; the app's
//                        commands (panes, overlays, settings, sync)
//   update_models.cpp    AI model downloads, removal and selection

#include <optional>

#include "app/state.h"

namespace app::arms {

namespace m = app::message;

// dispatch.cpp
Task on(App&, m::Action);
// The mail, calendar and app commands, for the keys a view leaves to them.
Task any_view(App&, const command::Action&);

// update_lists.cpp
Task on(App&, m::SelectNext);
Task on(App&, m::SelectPrevious);
Task on(App&, m::SelectIndex);
Task on(App&, m::InboxScrolled);
Task on(App&, m::ThreadsLoaded);
Task on(App&, m::LabelsLoaded);
Task on(App&, m::ThreadStatesLoaded);
Task on(App&, m::SyncFinished);
Task on(App&, m::Noop);
// The thread list and the reader (and the help sheet over any pane).
Task in_mail(App&, const command::Action&);

// update_reader.cpp
Task on(App&, m::ThreadClicked);
Task on(App&, m::CloseReader);
Task on(App&, m::MessageToggled);
Task on(App&, m::QuotedToggled);
Task on(App&, m::ThreadOpened);
Task on(App&, m::ThreadBodiesLoaded);
Task on(App&, m::AttachmentClicked);
Task on(App&, m::AttachmentOpened);

// update_search.cpp
Task on(App&, m::SearchResults);
Task on(App&, m::SearchChanged);
Task on(App&, m::SearchSubmitted);
Task on(App&, m::SearchClosed);

// update_prefetch.cpp
Task on(App&, m::BodiesPrefetched);
Task on(App&, m::AttachmentsPrefetched);

// update_compose.cpp
Task on(App&, m::ComposeToChanged);
Task on(App&, m::ComposeCcChanged);
Task on(App&, m::ComposeSubjectChanged);
Task on(App&, m::ComposeBodyEdited);
Task on(App&, m::ComposeSubmitted);
Task on(App&, m::ComposeSent);
Task on(App&, m::ComposeDiscarded);
Task on(App&, m::ComposeFromChanged);

// update_mail.cpp
Task on(App&, m::ArchiveRequested);
Task on(App&, m::TrashRequested);
Task on(App&, m::StarRequested);
Task on(App&, m::MarkReadRequested);
Task on(App&, m::MarkUnreadRequested);
Task on(App&, m::BlockSenderRequested);
Task on(App&, m::SenderBlocked);
Task on(App&, m::MutationDone);
Task on(App&, m::OutboxDrained);
Task on(App&, m::SendQueued);
// Nothing: not a mail command.
std::optional<Task> mail_command(App&, const command::Action&);
Task in_remind_picker(App&, const command::Action&);

// update_blocked.cpp
Task on(App&, m::BlockedLoaded);
Task on(App&, m::UnblockClicked);
Task in_blocklist(App&, const command::Action&);

// update_accounts.cpp
Task on(App&, m::Authenticated);
Task on(App&, m::Synced);
Task on(App&, m::AddAccountClicked);
Task on(App&, m::ConnectCancelled);
Task on(App&, m::AccountAdded);
Task on(App&, m::AccountScopeSelected);
Task on(App&, m::SignOutClicked);
Task on(App&, m::AccountRemoved);
Task on(App&, m::AccountTaskAborted);
Task on(App&, m::SnoozesProcessed);
Task on(App&, m::SyncTick);
Task in_accounts(App&, const command::Action&);

// update_todos.cpp
Task on(App&, m::TodosLoaded);
Task on(App&, m::TodoToggled);
Task on(App&, m::TodoClicked);
Task on(App&, m::TodoDeleteRequested);
Task on(App&, m::TodoTitleChanged);
Task on(App&, m::TodoDueChanged);
Task on(App&, m::TodoNotesChanged);
Task on(App&, m::TodoEditorSubmitted);
Task on(App&, m::TodoEditorClosed);
Task on(App&, m::TodoSuggested);
Task in_todos(App&, const command::Action&);

// update_calendar.cpp
Task on(App&, m::CalendarsLoaded);
Task on(App&, m::EventsLoaded);
Task on(App&, m::CalendarSynced);
Task on(App&, m::CalendarToggled);
Task on(App&, m::TimeZoneSelected);
// Nothing: not a calendar command.
std::optional<Task> calendar_command(App&, const command::Action&);
Task in_calendar(App&, const command::Action&);

// update_events.cpp
Task on(App&, m::EventClicked);
Task on(App&, m::EventSaved);
Task on(App&, m::EventDeleted);
Task on(App&, m::EventTitleChanged);
Task on(App&, m::EventStartChanged);
Task on(App&, m::EventEndChanged);
Task on(App&, m::EventLocationChanged);
Task on(App&, m::EventDescriptionChanged);
Task on(App&, m::EventGuestsChanged);
Task on(App&, m::EventAllDayToggled);
Task on(App&, m::EventCalendarChanged);
Task on(App&, m::EventEditorSubmitted);
Task on(App&, m::EventDeleteClicked);
Task on(App&, m::EventEditorClosed);

// update_invites.cpp
Task on(App&, m::RsvpClicked);
Task on(App&, m::InviteActioned);
Task on(App&, m::InvitesLoaded);

// update_palette.cpp
Task on(App&, m::PaletteRequested);
Task on(App&, m::PaletteQueryChanged);
Task on(App&, m::PaletteSelectNext);
Task on(App&, m::PaletteSelectPrevious);
Task on(App&, m::PaletteSubmitted);
Task on(App&, m::PaletteClosed);

// update_windows.cpp
Task on(App&, m::WindowClosed);
Task on(App&, m::SettingsTabSelected);
Task on(App&, m::HelpClosed);
Task on(App&, m::MenuItem);
// What any_view has left; does nothing for an action no view takes.
Task app_command(App&, const command::Action&);

// update_models.cpp
Task on(App&, m::ModelSelected);
Task on(App&, m::DownloadModelClicked);
Task on(App&, m::DownloadProgressed);
Task on(App&, m::DownloadFinished);
Task on(App&, m::PauseDownloadClicked);
Task on(App&, m::ResumeDownloadClicked);
Task on(App&, m::CancelDownloadClicked);
Task on(App&, m::RemoveModelClicked);
Task on(App&, m::ModelRemoved);
Task on(App&, m::ModelsInspected);

}  // namespace app::arms
