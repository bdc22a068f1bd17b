/*
 * Checks how a POSIX TZ rule is turned into the name of a zone in the time zone database. Names
 * are mostly judged by their offsets just before and at each change, since several zones can keep
 * the same rule. Text that is no valid rule, or that no zone matches, must give nothing. The last
 * test goes through the TZ variable itself, which its fixture saves and puts back.
 */
#include "platform/zone.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::zone::zone_for_posix_tz;

// UTC seconds of a calendar date and time.
std::int64_t utc(int y, unsigned m, unsigned d, int h, int min = 0, int s = 0) {
    // Days since 1970 are widened to 64 bits before the multiplication; 2 January 1970 at 01:00
    // gives 1 * 86400 + 3600 = 90000.
    auto day = date::sys_days(date::year(y) / date::month(m) / date::day(d));
    return std::int64_t{day.time_since_epoch().count()} * 86400 + h * 3600 + min * 60 + s;
}

int offset_at(const std::string& zone, std::int64_t t) {
    // locate_zone throws for a name the database lacks, so an invented zone name fails the test
    // too.
    return static_cast<int>(date::locate_zone(zone)->get_info(date::sys_seconds(std::chrono::seconds(t))).offset.count());
}

TEST(PosixTimeZone, GivesAZoneThatKeepsTheRulesChanges) {
    struct Check {
        std::int64_t at;
        int offset;
    };
    struct Case {
        const char* tz;
        std::vector<Check> checks;
    };
    // POSIX offsets count westward, so CET-1 is UTC+1. Its March change at 02:00 local time falls
    // at 01:00 UTC, where the offset goes from 3600 to 7200. In October 03:00 summer time is again
    // 01:00 UTC.
    const Case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3",
         {{utc(2026, 3, 29, 0, 59, 59), 3600},
          {utc(2026, 3, 29, 1), 7200},
          {utc(2026, 10, 25, 0, 59, 59), 7200},
          {utc(2026, 10, 25, 1), 3600}}},
        {"EST5EDT,M3.2.0,M11.1.0", {{utc(2026, 3, 8, 6, 59, 59), -18000}, {utc(2026, 3, 8, 7), -14400}}},
        {"EST5EDT", {{utc(2026, 7, 1, 12), -14400}, {utc(2026, 12, 1, 12), -18000}}},  // the usual rule
        // Daylight time across the new year.
        {"AEST-10AEDT,M10.1.0,M4.1.0/3",
         {{utc(2026, 4, 4, 15, 59, 59), 39600},
          {utc(2026, 4, 4, 16), 36000},
          {utc(2026, 10, 3, 16), 39600},
          {utc(2027, 1, 15, 0), 39600}}},
        {"IST-5:30", {{utc(2026, 1, 15, 0), 19800}, {utc(2026, 7, 15, 0), 19800}}},
        {"<+0545>-5:45", {{utc(2026, 6, 1, 0), 20700}}},
        {"JST-9", {{utc(2026, 6, 1, 0), 32400}}},
        {"<-03>3", {{utc(2026, 6, 1, 0), -10800}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        auto zone = zone_for_posix_tz(c.tz, 2026);
        ASSERT_TRUE(zone);
        for (const auto& check : c.checks) EXPECT_EQ(offset_at(*zone, check.at), check.offset) << *zone << " at " << check.at;
    }
    // The Etc names use the same reversed sign, so nine hours ahead of UTC is GMT-9.
    EXPECT_EQ(zone_for_posix_tz("JST-9", 2026), "Etc/GMT-9");
    EXPECT_EQ(zone_for_posix_tz("<-03>3", 2026), "Etc/GMT+3");
    EXPECT_EQ(zone_for_posix_tz("UTC0", 2026), "UTC");
}

TEST(PosixTimeZone, TextThatIsNoRuleOrThatNoZoneKeepsGivesNothing) {
    // "ABC-13:17" is well formed but has an offset no zone keeps; the others break the rule syntax
    // or its ranges.
    for (const char* tz : {"Europe/Paris", "", "X-1", "CET", "CET-25", "CET-1CEST,M13.1.0,M10.5.0", "CET-1CEST,M3.5.0",
                           "CET-1CEST,M3.5.0,M10.5.0/3junk", "ABC-13:17"}) {
        SCOPED_TRACE(tz);
        EXPECT_EQ(zone_for_posix_tz(tz, 2026), std::nullopt);
    }
}

class LocalZone : public ::testing::Test {
protected:
    ~LocalZone() override {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
    }
    // Copied into a string because setenv may invalidate the pointer; nullopt keeps an unset
    // variable apart from an empty one.
    std::optional<std::string> saved_ = [] {
        const char* v = std::getenv("TZ");
        return v ? std::optional<std::string>(v) : std::nullopt;
    }();
};

TEST_F(LocalZone, APosixRuleInTzGivesItsRulesNotUtc) {
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    std::string zone = platform::zone::local_zone_name();
    EXPECT_EQ(offset_at(zone, utc(2026, 7, 1, 12)), 7200) << zone;
    EXPECT_EQ(offset_at(zone, utc(2026, 1, 1, 12)), 3600) << zone;

    // The leading colon is a permitted TZ form and must not end up in the name.
    for (const char* named : {"Europe/Paris", ":Europe/Paris"}) {
        ::setenv("TZ", named, 1);
        EXPECT_EQ(platform::zone::local_zone_name(), "Europe/Paris");
    }
}

}  // namespace
