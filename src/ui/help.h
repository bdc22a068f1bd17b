#pragma once
// The keyboard help sheet: static text in two columns of sections.

#include <string>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "kit/element.h"

namespace ui::help {

struct Row {
    std::string keys;
    std::string_view description;
};

struct Section {
    std::string_view title;
    std::vector<Row> rows;
};

// The two columns of the sheet, in order.
const std::vector<Section>& left_sections();
const std::vector<Section>& right_sections();

// One column of the sheet, 280 wide.
kit::Element<app::Message> section_column(const std::vector<Section>& sections);

// The sheet card. It reads nothing of the state; its colours follow the window's theme.
kit::Element<app::Message> view();
inline kit::Element<app::Message> view(const app::App&) { return view(); }

}  // namespace ui::help
