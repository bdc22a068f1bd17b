#include "app/not_built.h"
#include "app/outbox.h"

namespace app {

core::types::Label outbox_label() {
    return {LabelId("OUTBOX"), "Outbox", core::types::LabelKind::System};
}

Task App::maybe_drain() { return not_built("maybe_drain"); }
core::types::Thread App::outbox_placeholder(const std::vector<core::types::Account>&, const AccountId&, const std::string&, const core::draft::Draft&) { return {}; }

}  // namespace app
