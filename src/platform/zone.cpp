/*
 * Finds the name of the local time zone from the environment or the system's files, and translates
 * a POSIX TZ rule into a database zone by comparing behaviour. The rule is parsed into offsets and
 * change days, sampled at instants across two years, and the candidate zones are held against
 * those samples. In that search a zone that matches the abbreviations too wins over one that
 * matches the offsets alone.
 */
#include "platform/zone.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace platform::zone {

namespace fs = std::filesystem;

namespace {

std::string trim(std::string s) {
    auto b = s.find_first_not_of(" \t\r\n");
    auto e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string{} : s.substr(b, e - b + 1);
}

// locate_zone throws for a name it does not know; here that becomes a null pointer, so callers can
// go on to the next name.
const date::time_zone* find_zone(const std::string& name) {
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// ---- POSIX TZ rules ("std offset [dst [offset] [,start[/time],end[/time]]]") -----------

struct ChangeDay {
    enum class Kind { Julian1, Julian0, MonthWeek } kind = Kind::MonthWeek;
    int a = 0, b = 0, c = 0;  // Jn: a = n; n: a = n; Mm.w.d: a = m, b = w, c = d
    // May be negative or beyond one day, as change_day() accepts up to 167 hours either way: "/-1"
    // gives -3600, an hour before the day begins.
    int time = 7200;          // seconds after local midnight
};

struct PosixTz {
    std::string std_name;
    int std_offset = 0;  // seconds east of UTC
    bool has_dst = false;
    std::string dst_name;
    int dst_offset = 0;
    ChangeDay start, end;
};

// A cursor over the rule text, which must outlive it. A method that fails may leave the cursor
// part way, so parse_posix gives up at the first failure instead of trying another reading.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}
    bool done() const { return i_ == s_.size(); }
    bool take(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool peek_digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }
    std::optional<int> number(int max_digits) {
        int n = 0, digits = 0;
        while (digits < max_digits && peek_digit()) {
            n = n * 10 + (s_[i_++] - '0');
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        return n;
    }
    // An abbreviation: three or more letters, or anything but ">" inside "<...>".
    std::optional<std::string> name() {
        if (take('<')) {
            auto close = s_.find('>', i_);
            if (close == std::string_view::npos || close - i_ < 3) return std::nullopt;
            std::string n(s_.substr(i_, close - i_));
            i_ = close + 1;
            return n;
        }
        std::size_t from = i_;
        while (i_ < s_.size() && ((s_[i_] >= 'A' && s_[i_] <= 'Z') || (s_[i_] >= 'a' && s_[i_] <= 'z'))) ++i_;
        if (i_ - from < 3) return std::nullopt;
        return std::string(s_.substr(from, i_ - from));
    }
    // [+-]hh[:mm[:ss]] in seconds, with the hours at most `max_hours`.
    std::optional<int> clock(int max_hours) {
        int sign = 1;
        if (take('-')) {
            sign = -1;
        } else {
            take('+');
        }
        auto h = number(3);
        if (!h || *h > max_hours) return std::nullopt;
        int total = *h * 3600;
        if (take(':')) {
            auto m = number(2);
            if (!m || *m > 59) return std::nullopt;
            total += *m * 60;
            if (take(':')) {
                auto sec = number(2);
                if (!sec || *sec > 59) return std::nullopt;
                total += *sec;
            }
        }
        // The sign covers minutes and seconds as well: "-3:30" gives -(10800 + 1800) = -12600.
        return sign * total;
    }
    std::optional<ChangeDay> change_day() {
        ChangeDay d;
        if (take('M')) {
            auto m = number(2);
            if (!m || *m < 1 || *m > 12 || !take('.')) return std::nullopt;
            auto w = number(1);
            if (!w || *w < 1 || *w > 5 || !take('.')) return std::nullopt;
            auto wd = number(1);
            if (!wd || *wd > 6) return std::nullopt;
            // Fields left out of the braces take their defaults, so the time stays 7200 (02:00)
            // unless a "/time" follows.
            d = {ChangeDay::Kind::MonthWeek, *m, *w, *wd};
        } else if (take('J')) {
            auto n = number(3);
            if (!n || *n < 1 || *n > 365) return std::nullopt;
            d = {ChangeDay::Kind::Julian1, *n};
        } else {
            auto n = number(3);
            if (!n || *n > 365) return std::nullopt;
            d = {ChangeDay::Kind::Julian0, *n};
        }
        if (take('/')) {
            auto t = clock(167);
            if (!t) return std::nullopt;
            d.time = *t;
        }
        return d;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

std::optional<PosixTz> parse_posix(std::string_view text) {
    Reader r(text);
    PosixTz tz;
    auto std_name = r.name();
    if (!std_name) return std::nullopt;
    auto std_off = r.clock(24);
    if (!std_off) return std::nullopt;
    tz.std_name = std::move(*std_name);
    // POSIX counts hours west of UTC as positive, so the sign is turned: "CET-1" gives 3600 and
    // "EST5" gives -18000.
    tz.std_offset = -*std_off;
    if (r.done()) return tz;
    auto dst_name = r.name();
    if (!dst_name) return std::nullopt;
    tz.has_dst = true;
    tz.dst_name = std::move(*dst_name);
    // Daylight time is an hour ahead unless the rule gives its own offset: "EST5EDT" gets -14400.
    tz.dst_offset = tz.std_offset + 3600;
    if (!r.done() && !r.take(',')) {
        auto dst_off = r.clock(24);
        if (!dst_off) return std::nullopt;
        tz.dst_offset = -*dst_off;
        if (!r.done() && !r.take(',')) return std::nullopt;
    }
    if (r.done()) {
        // No rule given: the one most systems fall back to.
        tz.start = {ChangeDay::Kind::MonthWeek, 3, 2, 0};
        // Daylight time then runs from the second Sunday of March to the first Sunday of November,
        // changing at 02:00 local time.
        tz.end = {ChangeDay::Kind::MonthWeek, 11, 1, 0};
        return tz;
    }
    auto start = r.change_day();
    if (!start || !r.take(',')) return std::nullopt;
    auto end = r.change_day();
    if (!end || !r.done()) return std::nullopt;
    tz.start = *start;
    tz.end = *end;
    return tz;
}

date::sys_days change_date(const ChangeDay& d, int year) {
    using namespace date;
    const auto y = date::year(year);
    switch (d.kind) {
        case ChangeDay::Kind::Julian1: {
            // Day 1 to 365, February 29 never counted.
            int n = d.a - 1;
            // Day 60 is March 1 in leap years and others alike: in a leap year n goes from 59 to
            // 60 and so steps over February 29.
            if (y.is_leap() && d.a >= 60) ++n;
            return sys_days(y / January / 1) + days(n);
        }
        case ChangeDay::Kind::Julian0:
            // Here February 29 is counted: day 59 is February 29 in a leap year and March 1 in
            // another.
            return sys_days(y / January / 1) + days(d.a);
        case ChangeDay::Kind::MonthWeek:
            break;
    }
    const auto month = date::month(static_cast<unsigned>(d.a));
    const auto wd = date::weekday(static_cast<unsigned>(d.c));
    // Week 5 stands for the last such weekday of the month, which can be the fourth: M10.5.0 in
    // 2024 gives October 27.
    if (d.b == 5) return sys_days(y / month / wd[last]);
    return sys_days(y / month / wd[static_cast<unsigned>(d.b)]);
}

// The change instants of one year, in UTC seconds: into daylight time and out of it.
std::pair<std::int64_t, std::int64_t> changes(const PosixTz& tz, int year) {
    auto day_seconds = [](date::sys_days d) { return std::int64_t{d.time_since_epoch().count()} * 86400; };
    // Change times are local times as they run before the change, hence the standard offset here
    // and the daylight offset for the end. With "CET-1CEST" a start at 02:00 adds 7200 - 3600 =
    // 3600, which is 01:00 UTC.
    std::int64_t start = day_seconds(change_date(tz.start, year)) + tz.start.time - tz.std_offset;
    std::int64_t end = day_seconds(change_date(tz.end, year)) + tz.end.time - tz.dst_offset;
    return {start, end};
}

// `year` must be the year of `t`, as just that year's two changes are looked at. South of the
// equator the end usually comes before the start, and daylight time is then everything outside the
// stretch between them.
bool in_dst(const PosixTz& tz, std::int64_t t, int year) {
    auto [start, end] = changes(tz, year);
    if (start < end) return t >= start && t < end;
    return !(t >= end && t < start);  // daylight time across the new year
}

struct Probe {
    std::int64_t at;
    int offset;
    // Points into the PosixTz given to probes(), which has to outlive the probe.
    const std::string* abbrev;
};

// Instants around every change of the two years and between them, with what the rule
// says there.
std::vector<Probe> probes(const PosixTz& tz, int year) {
    std::vector<std::int64_t> instants;
    for (int y = year; y <= year + 1; ++y) {
        // A rule without daylight time is tested at these eight dates alone; they also expose a
        // zone that changes its offset where the rule does not.
        for (unsigned m : {1u, 4u, 7u, 10u}) {
            auto d = date::sys_days(date::year(y) / date::month(m) / 15);
            instants.push_back(std::int64_t{d.time_since_epoch().count()} * 86400);
        }
        if (tz.has_dst) {
            auto [start, end] = changes(tz, y);
            // The second before a change and the change itself pin it to its exact instant: a zone
            // that changes an hour later still has the old offset at `start`.
            for (auto t : {start - 1, start, end - 1, end}) instants.push_back(t);
        }
    }
    std::vector<Probe> out;
    for (auto t : instants) {
        // The year is worked out from the instant again, since a change near New Year can fall in
        // the neighbouring year in UTC.
        int y = static_cast<int>(
            date::year_month_day(date::floor<date::days>(date::sys_seconds(std::chrono::seconds(t)))).year());
        bool dst = tz.has_dst && in_dst(tz, t, y);
        out.push_back({t, dst ? tz.dst_offset : tz.std_offset, dst ? &tz.dst_name : &tz.std_name});
    }
    return out;
}

enum class Fit { None, Offsets, Names };

// One differing offset rules the zone out at once; a differing abbreviation just lowers the result
// from Names to Offsets.
Fit fit(const date::time_zone& zone, const std::vector<Probe>& probes) {
    bool names = true;
    for (const auto& p : probes) {
        auto info = zone.get_info(date::sys_seconds(std::chrono::seconds(p.at)));
        if (info.offset.count() != p.offset) return Fit::None;
        names = names && info.abbrev == *p.abbrev;
    }
    return names ? Fit::Names : Fit::Offsets;
}

// The zones to search, the main zone of each region first when the database lists them
// (no old aliases), ordered by area so that a rule kept by many zones names a city
// where most people live under it, then by name.
std::vector<std::string> candidate_zones() {
    std::vector<std::string> names;
    if (std::ifstream tab("/usr/share/zoneinfo/zone1970.tab"); tab) {
        std::string line;
        while (std::getline(tab, line)) {
            if (line.empty() || line[0] == '#') continue;
            // The name is the third column between tabs; a fourth may follow, or the line may end
            // there.
            std::size_t a = line.find('\t');
            std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
            if (b == std::string::npos) continue;
            std::size_t e = line.find('\t', b + 1);
            names.push_back(line.substr(b + 1, e == std::string::npos ? e : e - b - 1));
        }
    }
    if (names.empty()) {
        for (const auto& z : date::get_tzdb().zones) names.emplace_back(z.name());
    }
    static constexpr std::string_view areas[] = {"Europe/", "America/", "Asia/",     "Australia/",
                                                 "Africa/", "Pacific/", "Atlantic/", "Indian/"};
    // A name in none of the eight areas gets rank 8 and sorts last.
    auto rank = [](const std::string& name) {
        std::size_t i = 0;
        while (i < std::size(areas) && name.rfind(areas[i], 0) != 0) ++i;
        return i;
    };
    std::sort(names.begin(), names.end(), [&](const std::string& x, const std::string& y) {
        auto rx = rank(x), ry = rank(y);
        return rx != ry ? rx < ry : x < y;
    });
    return names;
}

}  // namespace

std::optional<std::string> zone_for_posix_tz(std::string_view text, int year) {
    auto tz = parse_posix(text);
    if (!tz) return std::nullopt;
    // Such rules need no search: "EST5" has the offset -18000, so hours is -5 and the name
    // "Etc/GMT+5". An offset of five and a half hours goes on to the search below.
    if (!tz->has_dst && tz->std_offset % 3600 == 0) {
        int hours = tz->std_offset / 3600;
        if (hours == 0) return std::string("UTC");
        // The fixed zones carry the POSIX sign: "Etc/GMT-1" is an hour east of UTC.
        if (hours >= -12 && hours <= 14) return fmt::format("Etc/GMT{:+d}", -hours);
    }
    try {
        const auto wanted = probes(*tz, year);
        // The zone named like the rule when it keeps it ("CET", "EST5EDT"); else the
        // first candidate that keeps the offsets and the abbreviations; else the first
        // that keeps the offsets.
        auto comma = text.find(',');
        // For "EST5EDT,M3.2.0,M11.1.0" the names tried are "EST" and "EST5EDT". A match on the
        // offsets alone is enough here, unlike in the search below, where it is kept in reserve.
        for (std::string name : {tz->std_name, std::string(text.substr(0, comma))}) {
            if (const auto* z = find_zone(name); z && fit(*z, wanted) != Fit::None) return name;
        }
        std::optional<std::string> by_offsets;
        for (const std::string& name : candidate_zones()) {
            const auto* z = find_zone(name);
            if (!z) continue;
            Fit f = fit(*z, wanted);
            if (f == Fit::Names) return name;
            if (f == Fit::Offsets && !by_offsets) by_offsets = name;
        }
        return by_offsets;
    } catch (const std::exception&) {
        return std::nullopt;  // no time-zone database to search
    }
}

std::string local_zone_name() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string name = tz;
        if (name[0] == ':') name.erase(0, 1);
        if (!name.empty() && name[0] == '/') {
            // "/usr/share/zoneinfo/Europe/Paris" becomes "Europe/Paris"; 9 is the length of
            // "zoneinfo/". A path without that part falls through to the system's files.
            auto pos = name.find("zoneinfo/");
            if (pos != std::string::npos) return name.substr(pos + 9);
        } else if (!name.empty()) {
            if (find_zone(name)) return name;
            const auto today = date::year_month_day(date::floor<date::days>(std::chrono::system_clock::now()));
            if (auto zone = zone_for_posix_tz(name, static_cast<int>(today.year()))) return *zone;
            // Neither a known zone nor a rule that a zone was found for: the text is returned as
            // it stands, so a caller can get a name the database lacks.
            return name;
        }
    }
    if (std::ifstream f("/etc/timezone"); f) {
        std::string line;
        std::getline(f, line);
        line = trim(line);
        if (!line.empty()) return line;
    }
    std::error_code ec;
    // The form with an error code does not throw when the file is missing or is no symbolic link.
    auto target = fs::read_symlink("/etc/localtime", ec);
    if (!ec) {
        std::string t = target.string();
        auto pos = t.find("zoneinfo/");
        if (pos != std::string::npos) return t.substr(pos + 9);
    }
    return "UTC";
}

}  // namespace platform::zone
