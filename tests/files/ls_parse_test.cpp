/*
 * Tests for reading `ls -l` lines into directory entries, for the field, time and calendar helpers
 * that reading relies on, for turning SFTP attributes into the same entries, and for writing
 * listings as JSON. Most tests are tables: `check_lines` runs each `LineCase` through
 * `parse_ls_line` with that case's own "now" and compares the result as JSON. A date given with a
 * clock time has no year, so that year is worked out from "now". `days_from_civil` and `year_of`
 * are tested on their own and then used as the reference when the clock-reading overload is
 * checked against the live system clock.
 */
#include "core/text.h"
#include "files/ls_parse.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillon;

namespace {

// The extremes of int64: `days_from_civil` must give nothing for them, while `year_of` must still
// give a year.
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();

// Reference stamps (UTC), from an independent calendar.
constexpr std::int64_t june_1_2024_noon = 1717243200;  // 2024-06-01 12:00:00
// A date written with a clock time takes its year from "now", so with the default "now" of June
// 2024 the stamps named for 2024 come from year-less lines. The stamps for 2019 and 2021 come from
// lines that state their year.
constexpr std::int64_t new_year_2025 = 1735689600;     // 2025-01-01 00:00:00
constexpr std::int64_t march_5_2024_1407 = 1709647620;
constexpr std::int64_t june_2_2024_noon = 1717329600;
constexpr std::int64_t june_2_2023_noon = 1685707200;
constexpr std::int64_t dec_31_2019 = 1577750400;
constexpr std::int64_t jan_2_2024_0304 = 1704164640;
constexpr std::int64_t jan_15_2024_1030 = 1705314600;
constexpr std::int64_t march_2_2021 = 1614643200;

// A regular file owned by user and group "0", which is what most test lines carry. The `DirEntry`
// fields are name, kind, size, mtime, perms, owner and group, in the order the JSON keys show
// below.
DirEntry file(std::string name, std::uint64_t size, std::int64_t mtime, std::string perms = "rw-r--r--") {
    return DirEntry{std::move(name), "file", size, mtime, std::move(perms), "0", "0"};
}

// One input line with the entry it must give, or nothing when it must be dropped. `now` fixes the
// year of a clock-time date: with the default, "Mar  5 14:07" lands in 2024.
struct LineCase {
    std::string what;
    std::string line;
    std::optional<DirEntry> expected;  // nothing: the line is dropped
    std::int64_t now = june_1_2024_noon;
};

// Entries are compared through their JSON form, so every field counts, owner and group included.
void check_lines(const std::vector<LineCase>& cases) {
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what + ": " + c.line);
        const auto entry = parse_ls_line(c.line, c.now);
        // On a mismatch, ASSERT leaves `check_lines` and skips the remaining cases. It also keeps
        // `*c.expected` from being read when it is empty.
        ASSERT_EQ(entry.has_value(), c.expected.has_value());
        if (entry) {
            EXPECT_EQ(dir_entry_to_json(*entry), dir_entry_to_json(*c.expected));
        }
    }
}

}  // namespace

// Type letters map to kinds: 'd' to dir, 'l' to link, and every other letter to file. Device lines
// carry "major, minor" where the size would be, so their size is 0. Only a link's name is cut at
// the first " -> ". A marker after the ten mode characters is skipped. "Feb 30 2021" is not
// refused: it rolls over to 2 March.
TEST(ParseLsLine, EntriesOfEachKind) {
    check_lines({
        {"file, clock time in this year", "-rw-r--r-- 1 1000 1000 1234 Mar  5 14:07 notes.txt",
         DirEntry{"notes.txt", "file", 1234, march_5_2024_1407, "rw-r--r--", "1000", "1000"}},
        {"dir with year, -p slash removed", "drwxr-xr-x 2 0 0 4096 Dec 31  2019 old/",
         DirEntry{"old", "dir", 4096, dec_31_2019, "rwxr-xr-x", "0", "0"}},
        {"link target cut", "lrwxrwxrwx 1 0 0 7 Jan  2 03:04 bin -> usr/bin",
         DirEntry{"bin", "link", 7, jan_2_2024_0304, "rwxrwxrwx", "0", "0"}},
        {"link cut at the first arrow", "lrwxrwxrwx 1 0 0 7 Jan  2 03:04 a -> b -> c",
         DirEntry{"a", "link", 7, jan_2_2024_0304, "rwxrwxrwx", "0", "0"}},
        {"link without target text", "lrwxrwxrwx 1 0 0 7 Jan  2 03:04 dangling",
         DirEntry{"dangling", "link", 7, jan_2_2024_0304, "rwxrwxrwx", "0", "0"}},
        {"a file may contain an arrow", "-rw-r--r-- 1 0 0 3 Jan  2 03:04 a -> b",
         file("a -> b", 3, jan_2_2024_0304)},
        {"character device", "crw-rw---- 1 0 5 4, 64 Jan  2 03:04 ttyS0",
         DirEntry{"ttyS0", "file", 0, jan_2_2024_0304, "rw-rw----", "0", "5"}},
        {"block device, major,minor in one field", "brw-rw---- 1 0 6 8,1 Jan  2 03:04 sda1",
         DirEntry{"sda1", "file", 0, jan_2_2024_0304, "rw-rw----", "0", "6"}},
        {"pipe", "prw-r--r-- 1 0 0 0 Jan  2 03:04 fifo", file("fifo", 0, jan_2_2024_0304)},
        {"socket", "srwxrwxrwx 1 0 0 0 Jan  2 03:04 sock", file("sock", 0, jan_2_2024_0304, "rwxrwxrwx")},
        {"set-id and sticky letters copied", "drwsr-sr-t 2 0 0 1 Jan  2 03:04 s/",
         DirEntry{"s", "dir", 1, jan_2_2024_0304, "rwsr-sr-t", "0", "0"}},
        {"ACL marker ignored", "-rw-r--r--+ 1 0 0 1 Jan  2 03:04 acl", file("acl", 1, jan_2_2024_0304)},
        {"SELinux marker ignored", "-rw-r--r--. 1 0 0 1 Jan  2 03:04 se", file("se", 1, jan_2_2024_0304)},
        {"non-ASCII mode letters kept whole", "-\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC 1 0 0 1 Jan  2 03:04 e",
         file("e", 1, jan_2_2024_0304, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC")},
        {"ISO date", "-rw-r--r-- 1 0 0 10 2024-01-15 10:30 a b", file("a b", 10, jan_15_2024_1030)},
        {"seconds ignored", "-rw-r--r-- 1 0 0 10 2024-01-15 10:30:59 s", file("s", 10, jan_15_2024_1030)},
        {"size with plus", "-rw-r--r-- 1 0 0 +12 Jan  2 03:04 p", file("p", 12, jan_2_2024_0304)},
        {"largest size", "-rw-r--r-- 1 0 0 18446744073709551615 Jan  2 03:04 big",
         file("big", std::numeric_limits<std::uint64_t>::max(), jan_2_2024_0304)},
        {"day out of range rolls over", "-rw-r--r-- 1 0 0 1 Feb 30  2021 r", file("r", 1, march_2_2021)},
        {"fields split by tabs", "-rw-r--r--\t1\t0\t0\t5\tJan\t2\t03:04 t", file("t", 5, jan_2_2024_0304)},
    });
}

// Everything after the single space that follows the time is the name. Extra leading spaces,
// trailing spaces and a no-break space stay in it. A directory loses only one trailing "/", so
// "d//" becomes "d/".
TEST(ParseLsLine, NamesKeepTheirSpacesAndCharacters) {
    check_lines({
        {"one leading space kept", "-rw-r--r-- 1 0 0 1 Jan  2 03:04  x", file(" x", 1, jan_2_2024_0304)},
        {"trailing spaces kept", "-rw-r--r-- 1 0 0 1 Jan  2 03:04 x  ", file("x  ", 1, jan_2_2024_0304)},
        {"quote and dollar", "-rw-r--r-- 1 0 0 1 Jan  2 03:04 it's $HOME",
         file("it's $HOME", 1, jan_2_2024_0304)},
        {"non-ASCII",
         "-rw-r--r-- 1 0 0 1 Jan  2 03:04 \xC3\xA7"
         "ay \xE2\x80\x94 \xF0\x9F\x98\x80",
         file("\xC3\xA7"
              "ay \xE2\x80\x94 \xF0\x9F\x98\x80",
              1, jan_2_2024_0304)},
        {"name starting with a no-break space", "-rw-r--r-- 1 0 0 1 Jan  2 03:04 \xC2\xA0nb",
         file("\xC2\xA0nb", 1, jan_2_2024_0304)},
        {"directory named with a trailing slash only once", "drwxr-xr-x 2 0 0 1 Jan  2 03:04 d//",
         DirEntry{"d/", "dir", 1, jan_2_2024_0304, "rwxr-xr-x", "0", "0"}},
        {"dir without -p slash", "drwxr-xr-x 2 0 0 1 Jan  2 03:04 plain",
         DirEntry{"plain", "dir", 1, jan_2_2024_0304, "rwxr-xr-x", "0", "0"}},
        {"three dots is a name", "-rw-r--r-- 1 0 0 1 Jan  2 03:04 ...", file("...", 1, jan_2_2024_0304)},
    });
}

// A clock-time date takes the year of "now", unless it would then lie more than one day ahead of
// now. With now at June 1 2024 12:00, "Jun  2 12:00" is 86400 s ahead and stays in 2024. One
// second earlier it would be 86401 s ahead, so it moves to 2023. With now at -1, "Mar  5 14:07"
// lands in 1969: -302 days × 86400 + 50820 = -26041980.
TEST(ParseLsLine, YearOfClockTimes) {
    const std::string notes = "-rw-r--r-- 1 1000 1000 1234 Mar  5 14:07 notes.txt";
    const std::string june_2 = "-rw-r--r-- 1 0 0 1 Jun  2 12:00 j";
    const auto notes_entry = [](std::int64_t mtime) {
        return DirEntry{"notes.txt", "file", 1234, mtime, "rw-r--r--", "1000", "1000"};
    };
    check_lines({
        {"later in the same year", notes, notes_entry(march_5_2024_1407), june_1_2024_noon},
        {"on 1 January of the next year", notes, notes_entry(march_5_2024_1407), new_year_2025},
        {"exactly one day ahead keeps the year", june_2, file("j", 1, june_2_2024_noon), june_1_2024_noon},
        {"one second more moves it back", june_2, file("j", 1, june_2_2023_noon), june_1_2024_noon - 1},
        {"before 1970", notes, notes_entry(-26041980), -1},  // 1969-03-05 14:07
    });
}

// Each line here gives no entry instead of an error. The mode column must be ten whole characters.
// The size takes digits with at most one leading "+" and must fit in uint64 (18446744073709551616
// is one past the maximum). Months must be the capitalized English abbreviations. The hour
// 2562047788015215 fits on its own (1807 below the int64 maximum once multiplied by 3600), so only
// adding the date's seconds makes it overflow.
TEST(ParseLsLine, DropsWhatIsNoEntry) {
    const std::string date = " Jan  2 03:04 x";
    check_lines({
        {"total line", "total 12", std::nullopt},
        {"blank line", "", std::nullopt},
        {"white space only", " \t ", std::nullopt},
        {"error text", "ls: cannot access '/nope/': No such file or directory", std::nullopt},
        {"dot", "drwxr-xr-x 2 0 0 4096 Jan  2 03:04 ./", std::nullopt},
        {"dot dot", "drwxr-xr-x 2 0 0 4096 Jan  2 03:04 ../", std::nullopt},
        {"dot as a file", "-rw-r--r-- 1 0 0 1 Jan  2 03:04 .", std::nullopt},
        {"mode column of 9 bytes", "-rw-r--r- 1 0 0 1" + date, std::nullopt},
        {"mode column cut inside a character", "-rw-r--r-\xC3\xA9 1 0 0 1" + date, std::nullopt},
        {"no link count", "-rw-r--r--", std::nullopt},
        {"no size", "-rw-r--r-- 1 0 0", std::nullopt},
        {"size with unit", "-rw-r--r-- 1 0 0 12K" + date, std::nullopt},
        {"negative size", "-rw-r--r-- 1 0 0 -5" + date, std::nullopt},
        {"lone plus", "-rw-r--r-- 1 0 0 +" + date, std::nullopt},
        {"double plus", "-rw-r--r-- 1 0 0 ++5" + date, std::nullopt},
        {"size overflow", "-rw-r--r-- 1 0 0 18446744073709551616" + date, std::nullopt},
        {"device without minor", "crw-rw---- 1 0 5 4,", std::nullopt},
        {"lower-case month", "-rw-r--r-- 1 0 0 1 jan  2 03:04 x", std::nullopt},
        {"other language", "-rw-r--r-- 1 0 0 1 Okt  2 03:04 x", std::nullopt},
        {"three bytes inside the month table", "-rw-r--r-- 1 0 0 1 anF  2 03:04 x", std::nullopt},
        {"non-ASCII month", "-rw-r--r-- 1 0 0 1 M\xC3\xA4r  2 03:04 x", std::nullopt},
        {"negative day", "-rw-r--r-- 1 0 0 1 Jan -2 03:04 x", std::nullopt},
        {"no day", "-rw-r--r-- 1 0 0 1 Jan", std::nullopt},
        {"no time", "-rw-r--r-- 1 0 0 1 Jan  2", std::nullopt},
        {"no name", "-rw-r--r-- 1 0 0 1 Jan  2 03:04", std::nullopt},
        {"empty name after the space", "-rw-r--r-- 1 0 0 1 Jan  2 03:04 ", std::nullopt},
        {"bad time", "-rw-r--r-- 1 0 0 1 Jan  2 3:xx x", std::nullopt},
        {"bad year", "-rw-r--r-- 1 0 0 1 Jan  2 2O19 x", std::nullopt},
        {"ISO without dash", "-rw-r--r-- 1 0 0 1 2024/01/15 10:30 x", std::nullopt},
        {"ISO with letters", "-rw-r--r-- 1 0 0 1 2024-0a-15 10:30 x", std::nullopt},
        {"ISO without time", "-rw-r--r-- 1 0 0 1 2024-01-15", std::nullopt},
        {"ISO with year form", "-rw-r--r-- 1 0 0 1 2024-01-15 2024 x", std::nullopt},
        {"ISO cut inside a character", "-rw-r--r-- 1 0 0 1 2024-1\xC3\xA9-1 10:30 x", std::nullopt},
        {"other date shape", "-rw-r--r-- 1 0 0 1 15.01.2024 10:30 x", std::nullopt},
        {"year overflows", "-rw-r--r-- 1 0 0 1 Jan  2 9223372036854775807 x", std::nullopt},
        {"year below the range", "-rw-r--r-- 1 0 0 1 Jan  2 -9223372036854775808 x", std::nullopt},
        {"hours overflow", "-rw-r--r-- 1 0 0 1 Jan  2 9223372036854775807:00 x", std::nullopt},
        {"time overflows the stamp", "-rw-r--r-- 1 0 0 1 Jan  2 2562047788015215:00 x", std::nullopt},
    });
}

// Lines are read in order, and any number of lines that give no entry (total, ".", "..", error
// text, a "12K" size, a blank line) are skipped without stopping the parse. Only "b" and "a"
// remain. The "\r" of a "\r\n" ending is removed with the line break.
TEST(ParseLsOutput, KeepsLineOrderAndSkipsTheRest) {
    const std::string text =
        "total 16\r\n"
        "drwxr-xr-x 4 0 0 4096 Jan  2 03:04 ./\r\n"
        "drwxr-xr-x 9 0 0 4096 Jan  2 03:04 ../\r\n"
        "-rw-r--r-- 1 0 0 3 Jan  2 03:04 b\r\n"
        "ls: cannot access 'x': Permission denied\n"
        "-rw-r--r-- 1 0 0 12K Jan  2 03:04 bad\n"
        "\n"
        "-rw-r--r-- 1 0 0 1 Jan  2 03:04 a\r";  // last line: no "\n", so "\r" stays in the name
    const auto entries = parse_ls_output(text, june_1_2024_noon);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], file("b", 3, jan_2_2024_0304));
    EXPECT_EQ(entries[1], file("a\r", 1, jan_2_2024_0304));
}

// A listing whose only entries are "." and ".." gives an empty vector, the same as empty input.
TEST(ParseLsOutput, ListingsWithoutEntriesAreEmpty) {
    const std::vector<std::string> texts = {
        "",
        "\n\n",
        "total 0\n",
        "total 8\ndrwxr-xr-x 2 0 0 4096 Jan  2 03:04 ./\ndrwxr-xr-x 3 0 0 4096 Jan  2 03:04 ../\n",
    };
    for (const std::string& text : texts)
        EXPECT_TRUE(parse_ls_output(text, june_1_2024_noon).empty()) << text;
}

// The overload reads the clock itself, so the test reads it before and after. If the year differs
// between the two readings, it cannot know which year the parser used, so it skips.
TEST(ParseLsOutput, ClockOverloadReadsTheSystemClock) {
    // 1 January 00:00 of the current year is never ahead of the clock, so it keeps the year.
    const std::int64_t before = unix_now();
    const auto entries = parse_ls_output("-rw-r--r-- 1 0 0 1 Jan  1 00:00 x");
    const std::int64_t after = unix_now();
    if (year_of(before) != year_of(after)) GTEST_SKIP() << "the year changed during the test";
    ASSERT_EQ(entries.size(), 1u);
    // Midnight of 1 January of the current year: the day count from `days_from_civil` times 86400
    // seconds.
    EXPECT_EQ(entries[0].mtime, *days_from_civil(year_of(after), 1, 1) * 86400);
    EXPECT_GT(entries[0].mtime, 1704067199);  // this machine's clock is past 2024
}

// `next_field` skips leading white space, ASCII and Unicode alike. It returns the first run of
// other bytes as `text` and the remainder as `rest`, starting at the separator that ended the run.
// Input that is empty or only white space gives nothing. Bytes that are not valid UTF-8 never
// count as white space.
TEST(NextField, SplitsAtUnicodeWhiteSpace) {
    struct Case {
        std::string in;
        std::optional<std::pair<std::string, std::string>> out;  // field, rest
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {" \t\n\v\f\r", std::nullopt},
        {"\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81"
         "\x9F"
         "\xE3\x80\x80",
         std::nullopt},
        {"abc", {{"abc", ""}}},
        {"  abc def ", {{"abc", " def "}}},
        {"\xE3\x80\x80x\xE3\x80\x80y", {{"x", "\xE3\x80\x80y"}}},  // ideographic space
        {"a\xC2\xA0"
         "b",
         {{"a",
           "\xC2\xA0"
           "b"}}},  // no-break space
        {"a\xE2\x80\xAF"
         "b",
         {{"a",
           "\xE2\x80\xAF"
           "b"}}},  // narrow no-break space
        {"a\xE2\x80\x8B"
         "b",
         {{"a\xE2\x80\x8B"
           "b",
           ""}}},  // zero width space is not one
        {"a\x1C"
         "b",
         {{"a\x1C"
           "b",
           ""}}},  // nor the separator controls
        {"\xC3\xA7"
         "a\xE2\x80\x94 z",
         {{"\xC3\xA7"
           "a\xE2\x80\x94",
           " z"}}},
        {"\xFF\xC2 x", {{"\xFF\xC2", " x"}}},  // invalid bytes are field bytes
    };
    for (const Case& c : cases) {
        const auto field = next_field(c.in);
        ASSERT_EQ(field.has_value(), c.out.has_value()) << c.in;
        if (!field) continue;
        EXPECT_EQ(field->text, c.out->first) << c.in;
        EXPECT_EQ(field->rest, c.out->second) << c.in;
    }
}

// Hours are a signed integer. Minutes are the one or two bytes after the colon and may carry a
// sign of their own; anything after them is ignored ("14:07:33", "1:234"). Neither part is
// range-checked, and minutes are added even to negative hours: "-1:30" gives -3600 + 1800 = -1800.
// An int64 overflow of hours × 3600 gives nothing.
TEST(ParseHourMinute, HoursAndTwoMinuteBytes) {
    struct Case {
        std::string in;
        std::optional<std::int64_t> seconds;
    };
    const std::vector<Case> cases = {
        {"14:07", 14 * 3600 + 7 * 60},
        {"14:07:33", 14 * 3600 + 7 * 60},
        {"0:5", 300},
        {"1:234", 3600 + 23 * 60},
        {"99:99", 99 * 3600 + 99 * 60},
        {"-1:30", -3600 + 30 * 60},
        {"+2:+1", 2 * 3600 + 60},
        {"14", std::nullopt},
        {":07", std::nullopt},
        {"14:", std::nullopt},
        {"-:07", std::nullopt},
        {"14:x7", std::nullopt},
        {"14:7:", std::nullopt},
        {"2562047788015215:00", 2562047788015215 * 3600},
        {"2562047788015216:00", std::nullopt},  // overflows
        {"-9223372036854775808:00", std::nullopt},
        {"9223372036854775808:00", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_hour_minute(c.in), c.seconds) << c.in;
}

// `days_from_civil` gives days since 1970-01-01 in the proleptic Gregorian calendar, where year 0
// is a leap year. Out-of-range months and days roll into the neighbouring month or year. The
// result is nothing when the day count would not fit in int64. 2000-02-29 → 11016 and 2000-03-01 →
// 11017 show that 2000 has a leap day.
TEST(Calendar, DaysFromCivilMatchesTheGregorianCalendar) {
    struct Case {
        std::int64_t year;
        std::uint32_t month, day;
        std::optional<std::int64_t> days;
    };
    const std::vector<Case> cases = {
        {1970, 1, 1, 0},
        {1969, 12, 31, -1},
        {2000, 2, 29, 11016},
        {2000, 3, 1, 11017},
        {1600, 3, 1, -135080},
        {1, 1, 1, -719162},
        {9999, 12, 31, 2932896},
        {0, 3, 1, -719468},
        {0, 1, 1, -719528},  // year 0 is a leap year
        {-1, 12, 31, -719529},
        {2024, 1, 0, 19722},   // day 0 is the last of the month before
        {2023, 13, 1, 19723},  // month 13 is January of the next year
        {2024, 0, 1, 19692},   // month 0 is December of the year before
        {i64_max, 3, 1, std::nullopt},
        {i64_min, 1, 1, std::nullopt},
        {i64_min, 3, 1, std::nullopt},
        {25252734927766554, 3, 1, 9223372036854056131},  // near the largest year that fits
        {25252734927770554, 3, 1, std::nullopt},
        {-25252734927764584, 3, 1, -9223372036854775540},  // the smallest year that fits
        {-25252734927764585, 3, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days)
            << c.year << "-" << c.month << "-" << c.day;
    }
}

// `year_of` gives the year holding a stamp for every int64 value, negative ones included. The
// first day of year 1 is -719162 days, or -62135596800 s, so one second earlier is year 0.
TEST(Calendar, YearOfAtYearBoundaries) {
    struct Case {
        std::int64_t now, year;
    };
    const std::vector<Case> cases = {
        {0, 1970},          {-1, 1969},        {1704067199, 2023},  // 2023-12-31 23:59:59
        {1704067200, 2024}, {-62135596801, 0}, {i64_max, 292277026596}, {i64_min, -292277022657},
    };
    for (const Case& c : cases) EXPECT_EQ(year_of(c.now), c.year) << c.now;

    // Each first second of a year belongs to it, the second before to the year before.
    for (std::int64_t year = -2000; year <= 3000; ++year) {
        const std::int64_t first = *days_from_civil(year, 1, 1) * 86400;
        ASSERT_EQ(year_of(first), year);
        ASSERT_EQ(year_of(first - 1), year - 1);
    }
}

// Only the low nine bits are read, as rwx for owner, group and others. The file type bits
// (0100644) and the set-id and sticky bits are ignored, so all-ones input gives "rwxrwxrwx".
TEST(PermsFromMode, NinePermissionBits) {
    struct Case {
        std::uint32_t mode;
        std::string perms;
    };
    const std::vector<Case> cases = {
        {0, "---------"},          {0644, "rw-r--r--"},  {0755, "rwxr-xr-x"},
        {0777, "rwxrwxrwx"},       {0421, "r---w---x"},  {0124, "--x-w-r--"},
        {0100644, "rw-r--r--"},    {07000, "---------"},  // set-id and sticky bits are not shown
        {0xFFFFFFFF, "rwxrwxrwx"},
    };
    for (const Case& c : cases) EXPECT_EQ(perms_from_mode(c.mode), c.perms) << std::oct << c.mode;
}

// Each attribute is used only when its flag is set. Without it the field falls back to 0, "0" or
// "---------", and the kind falls back to file. The kind comes from the type bits of
// `permissions`: 040000 is dir, 0120000 is link, and any other type is file. User and group names
// replace the numeric ids. Bytes that are not UTF-8 become the replacement character. "." and ".."
// give nothing.
TEST(EntryFromSftp, AttributesToEntries) {
    const auto attrs = [](std::uint32_t flags, std::uint32_t permissions) {
        SftpAttributes a;
        a.flags = flags;
        a.permissions = permissions;
        a.size = 321;
        a.uid = 1000;
        a.gid = 100;
        a.atime = 1;
        a.mtime = 1700000000;
        return a;
    };
    constexpr std::uint32_t all =
        sftp_attr_size | sftp_attr_uidgid | sftp_attr_permissions | sftp_attr_acmodtime;
    SftpAttributes named = attrs(all, 0100600);
    named.user_name = "alice";
    named.group_name = "staff";
    SftpAttributes latest = attrs(sftp_attr_acmodtime, 0);
    // The largest 32-bit time must stay positive (4294967295), not become -1.
    latest.mtime = 0xFFFFFFFF;

    struct Case {
        std::string what, name;
        SftpAttributes attributes;
        std::optional<DirEntry> expected;
    };
    const std::vector<Case> cases = {
        {"regular file, ids only", "a.txt", attrs(all, 0100644),
         DirEntry{"a.txt", "file", 321, 1700000000, "rw-r--r--", "1000", "100"}},
        {"no attributes", "bare", SftpAttributes{}, DirEntry{"bare", "file", 0, 0, "---------", "0", "0"}},
        {"directory", "d", attrs(all, 040755),
         DirEntry{"d", "dir", 321, 1700000000, "rwxr-xr-x", "1000", "100"}},
        {"symbolic link", "l", attrs(all, 0120777),
         DirEntry{"l", "link", 321, 1700000000, "rwxrwxrwx", "1000", "100"}},
        {"block device", "sda", attrs(all, 060660),
         DirEntry{"sda", "file", 321, 1700000000, "rw-rw----", "1000", "100"}},
        {"socket", "s", attrs(all, 0140755),
         DirEntry{"s", "file", 321, 1700000000, "rwxr-xr-x", "1000", "100"}},
        {"names win over ids", "n", named,
         DirEntry{"n", "file", 321, 1700000000, "rw-------", "alice", "staff"}},
        {"values without their flag are absent", "f", attrs(0, 040755),
         DirEntry{"f", "file", 0, 0, "---------", "0", "0"}},
        {"largest time", "t", latest, DirEntry{"t", "file", 0, 4294967295, "---------", "0", "0"}},
        {"empty name", "", SftpAttributes{}, DirEntry{"", "file", 0, 0, "---------", "0", "0"}},
        {"names with spaces and newlines", " a\nb ", SftpAttributes{},
         DirEntry{" a\nb ", "file", 0, 0, "---------", "0", "0"}},
        {"bytes that are not UTF-8", "x\xFF", SftpAttributes{},
         DirEntry{"x\xEF\xBF\xBD", "file", 0, 0, "---------", "0", "0"}},
        {"dot", ".", attrs(all, 040755), std::nullopt},
        {"dot dot", "..", attrs(all, 040755), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto entry = entry_from_sftp(c.name, c.attributes);
        ASSERT_EQ(entry.has_value(), c.expected.has_value());
        if (entry) {
            EXPECT_EQ(dir_entry_to_json(*entry), dir_entry_to_json(*c.expected));
        }
    }
}

TEST(EntryFromSftp, ServerTextsBecomeJsonText) {
    SftpAttributes attributes;
    // Each of the three texts holds one invalid byte, and each such byte becomes one replacement
    // character.
    attributes.user_name = "\xC0user";
    attributes.group_name = "gr\xFE";
    const auto entry = entry_from_sftp("\xFFname", attributes);
    ASSERT_TRUE(entry);
    // The bridge writes JSON strictly: this would throw on bytes that are not UTF-8.
    EXPECT_EQ(dir_entry_to_json(*entry).dump(),
              "{\"name\":\"\xEF\xBF\xBDname\",\"kind\":\"file\",\"size\":0,\"mtime\":0,"
              "\"perms\":\"---------\",\"owner\":\"\xEF\xBF\xBDuser\",\"group\":\"gr\xEF\xBF\xBD\"}");
}

// The key order is fixed: path, entries, backend; and in each entry name, kind, size, mtime,
// perms, owner, group. The largest uint64 size is written in full, and negative mtimes are kept.
TEST(ListingJson, KeysInTheirFixedOrder) {
    const Listing listing{
        "/srv/x/",
        {DirEntry{"b", "dir", 4096, -86400, "rwxr-xr-x", "0", "0"},
         DirEntry{"a", "file", std::numeric_limits<std::uint64_t>::max(), 1, "rw-r--r--", "root", "wheel"}},
        "shell"};
    EXPECT_EQ(
        listing_to_json(listing).dump(),
        R"({"path":"/srv/x/","entries":[)"
        R"({"name":"b","kind":"dir","size":4096,"mtime":-86400,"perms":"rwxr-xr-x","owner":"0","group":"0"},)"
        R"({"name":"a","kind":"file","size":18446744073709551615,"mtime":1,"perms":"rw-r--r--",)"
        R"("owner":"root","group":"wheel"}],"backend":"shell"})");
    EXPECT_EQ(listing_to_json(Listing{"", {}, "sftp"}).dump(),
              R"({"path":"","entries":[],"backend":"sftp"})");
}

// The listing's text is written directly, without a tree of values: it must be the very text
// the tree gives, whatever the names hold.
TEST(ListingJson, WrittenTextIsTheTreesText) {
    // The names cover JSON escapes, control bytes, an embedded NUL (the length of 6 keeps it),
    // invalid UTF-8, "</script>", an empty name and text that looks like JSON.
    const std::vector<std::string> names = {"plain.txt",
                                            "with \"quotes\"",
                                            "back\\slash",
                                            "tab\there",
                                            "new\nline",
                                            std::string("nul\0in", 6),
                                            "\x1f\x7f",
                                            "caf\xC3\xA9 \xE2\x82\xAC",
                                            "bad \xFF byte",
                                            "</script>",
                                            "",
                                            "{\"name\":"};
    Listing listing{"/srv/caf\xC3\xA9 \"x\"", {}, "sftp"};
    std::int64_t mtime = std::numeric_limits<std::int64_t>::min();
    for (const std::string& name : names) {
        listing.entries.push_back(DirEntry{name, "file", std::numeric_limits<std::uint64_t>::max(), mtime,
                                           "rw-r--r--", "own\ter", "gr\xFE"});
        // The mtimes step from the int64 minimum toward zero. For example, the second value is
        // -3074457345618258602 + 7.
        mtime = mtime / 3 + 7;
    }
    EXPECT_EQ(listing_json_text(listing), json_text(listing_to_json(listing)));
    EXPECT_EQ(listing_json_text(Listing{"", {}, "shell"}),
              json_text(listing_to_json(Listing{"", {}, "shell"})));
    // Handed on as written: the text comes back unchanged, and parses as the tree.
    const std::string text = listing_json_text(listing);
    // Text wrapped by `json_written` is returned byte for byte, with no re-escaping.
    EXPECT_EQ(json_text(json_written(text)), text);
    EXPECT_EQ(Json::parse(json_text(json_written(text))), Json::parse(json_text(listing_to_json(listing))));
}

TEST(ParseLsOutput, DecodedOutputAlwaysGivesJsonText) {
    // Raw `ls` bytes that are not UTF-8 go through the lossy decoding first, as `fs_list`
    // does; nothing the parser cuts from them may break the JSON writer.
    const std::string raw =
        "-rw-r--r-- 1 0 0 1 Jan  2 03:04 caf\xE9\n"
        "-rw-r--r\xE9 1 0 0 1 Jan  2 03:04 cut-mode\n"
        "-rw-r--r-\xE2\x82\xAC 1 0 0 1 Jan  2 03:04 euro-mode\n"
        "lrwxrwxrwx 1 0 0 1 Jan  2 03:04 l\xF0\x9F -> t\n";
    // `utf8_lossy` runs first, as it does in `fs_list`. The two leftover bytes of a cut four-byte
    // sequence become a single replacement character, so the name "l\xF0\x9F" ends with one
    // replacement character, not two.
    const auto entries = parse_ls_output(utf8_lossy(raw), june_1_2024_noon);
    Listing listing{"/", entries, "shell"};
    EXPECT_NO_THROW(listing_to_json(listing).dump());
    // The two lines whose mode columns were altered give no entries, so only the first and last of
    // the four lines remain.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "caf\xEF\xBF\xBD");
    EXPECT_EQ(entries[1].name, "l\xEF\xBF\xBD");
}
