#pragma once
// The settings window: a navigation column with the General and AI Models tabs and
// the page of the selected tab.

#include <cstdint>
#include <optional>
#include <string>

#include "app/state.h"
#include "kit/element.h"
#include "kit/style.h"

namespace ui::settings {

// The whole window.
kit::Element<app::Message> view(const app::App& app);
// The page of the selected tab.
kit::Element<app::Message> content(const app::App& app);
// A label and its value on the General page.
kit::Element<app::Message> info_row(const std::string& label, const std::string& value);

}  // namespace ui::settings

namespace ui::ai_models {

// The AI Models page below its heading, for a machine with `ram` bytes of memory
// (none: not known).
kit::Element<app::Message> body(const app::App& app, std::optional<std::uint64_t> ram);

// A small button as wide as it is given, sending `message`.
kit::Element<app::Message> pill(const std::string& label, app::Message message, kit::ButtonStyleFn style);

// A byte count in decimal units: "—", "{:.1} GB" or "{:.0} MB".
std::string fmt_size(std::uint64_t bytes);

}  // namespace ui::ai_models
