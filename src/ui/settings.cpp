#include "ui/settings.h"

#include "ui/kit/text.h"

namespace ui::settings {

kit::Element<app::Message> view(const app::App&) { return kit::Element<app::Message>(kit::text("Settings")); }

}  // namespace ui::settings
