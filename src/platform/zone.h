#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform::zone {

// The IANA name of the machine's local time zone: $TZ when it names one (a POSIX rule
// such as "CET-1CEST,M3.5.0,M10.5.0/3" gives the database zone that keeps the same
// rule), else /etc/timezone, else the target of /etc/localtime; "UTC" when nothing tells.
std::string local_zone_name();

// The database zone that keeps the POSIX TZ rule `tz` in `year` and the year after it:
// the same UTC offsets at every change and between them. A rule without daylight time
// on a whole hour gives the fixed "Etc/GMT" zone. Nothing when `tz` is no POSIX rule
// or no zone keeps it.
std::optional<std::string> zone_for_posix_tz(std::string_view tz, int year);

}  // namespace platform::zone
