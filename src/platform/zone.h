#pragma once
#include <string>

namespace platform::zone {

// The IANA name of the machine's local time zone: $TZ when it names one, else
// /etc/timezone, else the target of /etc/localtime; "UTC" when nothing tells.
std::string local_zone_name();

}  // namespace platform::zone
