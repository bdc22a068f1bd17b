#include "app/not_built.h"

namespace app {

Task App::open_calendar() { return not_built("open_calendar"); }
Task App::shift_calendar(int) { return not_built("shift_calendar"); }
std::vector<core::calendar::CalEvent> App::events_in_focus() const { return {}; }
Task App::reload_calendars() const { return not_built("reload_calendars"); }
Task App::reload_calendar_events() const { return not_built("reload_calendar_events"); }
Task App::sync_calendar(const AccountId&) { return not_built("sync_calendar"); }
Task App::sync_active_calendars() { return not_built("sync_active_calendars"); }

}  // namespace app
