#pragma once
// One entry of the calendar's time-zone picker: the local zone (the app's zone setting),
// or one zone of the tz database by its IANA name.

#include <optional>
#include <string>

namespace ui::calendar {

struct TzChoice {
    // None: the local zone.
    std::optional<std::string> zone;

    static TzChoice local() { return {}; }
    static TzChoice of(std::string name) { return {std::move(name)}; }
    bool is_local() const { return !zone.has_value(); }
    bool operator==(const TzChoice&) const = default;
};

}  // namespace ui::calendar
