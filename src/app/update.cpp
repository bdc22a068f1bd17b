// The update frame: every message passes here on the main thread, installs the menu
// bar on the first call and goes to its one arm (arms.h says which file holds it).

#include "app/arms.h"
#include "app/menu.h"

namespace app {

Task App::update(Message message) {
    menu::imp::install(theme_choice, transparency);
    return std::visit([this](auto&& m) -> Task { return arms::on(*this, std::move(m)); }, std::move(message));
}

}  // namespace app
