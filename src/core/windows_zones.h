#pragma once
// Windows time-zone names ("W. Europe Standard Time") and the zone database's names for
// them, for invitations that name their zone the Windows way.

#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace core::calendar {

// The zone database's name for a Windows zone name, in any ASCII letter case; absent
// for a name the table lacks.
std::optional<std::string_view> zone_of_windows_name(std::string_view windows_name);
// The whole table, Windows name and zone name.
std::span<const std::pair<std::string_view, std::string_view>> windows_zone_names();

}  // namespace core::calendar
