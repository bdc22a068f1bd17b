#include "app/arms.h"
#include "app/not_built.h"

namespace app::arms {

Task on(App&, m::TodosLoaded) { return not_built("TodosLoaded"); }
Task on(App&, m::TodoToggled) { return not_built("TodoToggled"); }
Task on(App&, m::TodoClicked) { return not_built("TodoClicked"); }
Task on(App&, m::TodoDeleteRequested) { return not_built("TodoDeleteRequested"); }
Task on(App&, m::TodoTitleChanged) { return not_built("TodoTitleChanged"); }
Task on(App&, m::TodoDueChanged) { return not_built("TodoDueChanged"); }
Task on(App&, m::TodoNotesChanged) { return not_built("TodoNotesChanged"); }
Task on(App&, m::TodoEditorSubmitted) { return not_built("TodoEditorSubmitted"); }
Task on(App&, m::TodoEditorClosed) { return not_built("TodoEditorClosed"); }
Task on(App&, m::TodoSuggested) { return not_built("TodoSuggested"); }
Task on(App&, m::CalendarsLoaded) { return not_built("CalendarsLoaded"); }
Task on(App&, m::EventsLoaded) { return not_built("EventsLoaded"); }
Task on(App&, m::CalendarSynced) { return not_built("CalendarSynced"); }
Task on(App&, m::CalendarToggled) { return not_built("CalendarToggled"); }
Task on(App&, m::TimeZoneSelected) { return not_built("TimeZoneSelected"); }
Task on(App&, m::EventClicked) { return not_built("EventClicked"); }
Task on(App&, m::EventSaved) { return not_built("EventSaved"); }
Task on(App&, m::EventDeleted) { return not_built("EventDeleted"); }
Task on(App&, m::EventTitleChanged) { return not_built("EventTitleChanged"); }
Task on(App&, m::EventStartChanged) { return not_built("EventStartChanged"); }
Task on(App&, m::EventEndChanged) { return not_built("EventEndChanged"); }
Task on(App&, m::EventLocationChanged) { return not_built("EventLocationChanged"); }
Task on(App&, m::EventDescriptionChanged) { return not_built("EventDescriptionChanged"); }
Task on(App&, m::EventGuestsChanged) { return not_built("EventGuestsChanged"); }
Task on(App&, m::EventAllDayToggled) { return not_built("EventAllDayToggled"); }
Task on(App&, m::EventCalendarChanged) { return not_built("EventCalendarChanged"); }
Task on(App&, m::EventEditorSubmitted) { return not_built("EventEditorSubmitted"); }
Task on(App&, m::EventDeleteClicked) { return not_built("EventDeleteClicked"); }
Task on(App&, m::EventEditorClosed) { return not_built("EventEditorClosed"); }
Task on(App&, m::RsvpClicked) { return not_built("RsvpClicked"); }
Task on(App&, m::InviteActioned) { return not_built("InviteActioned"); }
Task on(App&, m::InvitesLoaded) { return not_built("InvitesLoaded"); }

}  // namespace app::arms
