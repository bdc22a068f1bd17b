#include "ui/accounts.h"

#include "ui/placeholder.h"

namespace ui::accounts {

kit::Element<app::Message> view(const app::App&) { return ui::placeholder::card("Accounts"); }

}  // namespace ui::accounts
