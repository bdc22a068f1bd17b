#pragma once
// Remind-me-later: the instant a choice of the picker stands for.

#include <cstdint>
#include <optional>
#include <string>

#include <date/date.h>

namespace app {

// The local calendar date of `local` at hour:00:00 local time, in UTC seconds; none when
// that local time does not exist or exists twice (a daylight-saving change).
std::optional<std::int64_t> remind_until(date::local_seconds local, int hour);

// The instant picker choice `digit` (1 to 8) stands for at UTC second `now`, in the
// local zone; none for any other digit or when the local time it names is skipped or
// doubled by a daylight-saving change. Day steps are calendar days of the local date.
std::optional<std::int64_t> remind_choice_until(std::uint8_t digit, std::int64_t now);

// "Dec 5, 8:00": the instant in local time; "later" when it cannot be shown.
std::string remind_text(std::int64_t instant);

}  // namespace app
