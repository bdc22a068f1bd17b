#pragma once
// Remind-me-later: the instant a choice of the picker stands for.

#include <date/date.h>
#include <date/tz.h>

#include <cstdint>
#include <optional>
#include <string>

namespace app {

// The calendar date of `local` at hour:00:00 wall time in `zone` (null: UTC), in UTC
// seconds; none when that wall time does not exist or exists twice (a daylight-saving
// change).
std::optional<std::int64_t> remind_until(date::local_seconds local, int hour, const date::time_zone* zone);

// The instant picker choice `digit` (1 to 8) stands for at UTC second `now`, in the
// local zone `zone` (null: UTC); none for any other digit or when the local time it
// names is skipped or doubled by a daylight-saving change. Day steps are calendar days
// of the local date.
std::optional<std::int64_t> remind_choice_until(std::uint8_t digit, std::int64_t now, const date::time_zone* zone);

// "Dec 5, 8:00": the instant in `zone`'s local time; "later" when it cannot be shown.
std::string remind_text(std::int64_t instant, const date::time_zone* zone);

}  // namespace app
