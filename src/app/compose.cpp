#include "app/not_built.h"
#include "ui/kit/operation.h"

namespace app {

Task App::start_compose() {
    compose = ComposeState{};
    if (account_scope.one)
        compose.from = account_scope.one;
    else
        compose.from = active_account;
    compose_body = ui::kit::editor::Content();
    open_overlay(ViewKind::Compose);
    return ui::kit::focus<Message>(compose_to_input_id);
}
Task App::start_reply(bool) { return not_built("start_reply"); }
Task App::start_forward() { return not_built("start_forward"); }
core::draft::Draft ComposeState::to_draft() const { return {}; }

}  // namespace app
