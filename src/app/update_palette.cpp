#include "app/arms.h"
#include "app/not_built.h"

namespace app::arms {

Task on(App&, m::PaletteRequested) { return not_built("PaletteRequested"); }
Task on(App&, m::PaletteQueryChanged) { return not_built("PaletteQueryChanged"); }
Task on(App&, m::PaletteSelectNext) { return not_built("PaletteSelectNext"); }
Task on(App&, m::PaletteSelectPrevious) { return not_built("PaletteSelectPrevious"); }
Task on(App&, m::PaletteSubmitted) { return not_built("PaletteSubmitted"); }
Task on(App&, m::PaletteClosed) { return not_built("PaletteClosed"); }
Task on(App&, m::WindowClosed) { return not_built("WindowClosed"); }
Task on(App&, m::SettingsTabSelected) { return not_built("SettingsTabSelected"); }
Task on(App&, m::HelpClosed) { return not_built("HelpClosed"); }
Task on(App&, m::MenuItem) { return not_built("MenuItem"); }

}  // namespace app::arms
