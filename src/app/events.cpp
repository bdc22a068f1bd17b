#include "app/not_built.h"

namespace app {

Task App::new_event_editor() { return not_built("new_event_editor"); }
Task App::open_event_editor(const std::string&) { return not_built("open_event_editor"); }
Task App::delete_event() { return not_built("delete_event"); }
Task App::save_event() { return not_built("save_event"); }
Task App::respond_to_invite(const MessageId&, provider::RsvpChoice) { return not_built("respond_to_invite"); }

}  // namespace app
