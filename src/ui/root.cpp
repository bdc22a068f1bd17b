#include "ui/root.h"

#include "ui/kit/text.h"

namespace ui {

// Until the panes exist the window shows the status line.
kit::Element<app::Message> root_view(const app::App& app) { return kit::Element<app::Message>(kit::text(app.status)); }

}  // namespace ui
