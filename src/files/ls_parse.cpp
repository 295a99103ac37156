#include "files/ls_parse.h"

#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <concepts>
#include <limits>

namespace quillon {

namespace {

using i64 = std::int64_t;
constexpr i64 i64_max = std::numeric_limits<i64>::max();
constexpr i64 i64_min = std::numeric_limits<i64>::min();
constexpr i64 seconds_per_day = 86400;

// Month abbreviations as `ls` prints them in the C locale; entry i is month i + 1.
constexpr std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";

std::optional<i64> checked_add(i64 a, i64 b) {
    if ((b > 0 && a > i64_max - b) || (b < 0 && a < i64_min - b)) return std::nullopt;
    return a + b;
}

// `a` times a positive constant.
std::optional<i64> checked_mul(i64 a, i64 factor) {
    if (a > i64_max / factor || a < i64_min / factor) return std::nullopt;
    return a * factor;
}

i64 floor_div(i64 a, i64 b) {
    const i64 q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

i64 floor_mod(i64 a, i64 b) {
    const i64 r = a % b;
    return r < 0 ? r + b : r;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One or more decimal digits and nothing else, as a value no larger than `max`.
std::optional<std::uint64_t> parse_digits(std::string_view s, std::uint64_t max) {
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// An unsigned decimal no larger than `max`, with an optional "+".
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    return parse_digits(s, max);
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    const auto value = parse_unsigned(s, std::numeric_limits<std::uint32_t>::max());
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// A signed 64-bit decimal with an optional "+" or "-".
std::optional<i64> parse_signed(std::string_view s) {
    const bool negative = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
    // The magnitude of i64_min is one more than i64_max.
    const std::uint64_t limit = static_cast<std::uint64_t>(i64_max) + (negative ? 1 : 0);
    const auto magnitude = parse_digits(s, limit);
    if (!magnitude) return std::nullopt;
    if (!negative) return static_cast<i64>(*magnitude);
    return *magnitude == limit ? i64_min : -static_cast<i64>(*magnitude);
}

std::optional<std::uint32_t> month_number(std::string_view field) {
    if (field.size() != 3) return std::nullopt;
    for (std::uint32_t i = 0; i < 12; ++i) {
        if (months.substr(i * 3, 3) == field) return i + 1;
    }
    return std::nullopt;
}

// Seconds since the epoch of `time_of_day` seconds after midnight of the given date.
std::optional<i64> stamp(i64 year, std::uint32_t month, std::uint32_t day, i64 time_of_day) {
    const auto days = days_from_civil(year, month, day);
    if (!days) return std::nullopt;
    const auto midnight = checked_mul(*days, seconds_per_day);
    if (!midnight) return std::nullopt;
    return checked_add(*midnight, time_of_day);
}

struct Stamp {
    i64 mtime;
    std::string_view rest;  // the line after the last date field
};

// "Mar  5 14:07" (a time in the last year or so, placed relative to `now`) or
// "Dec 31  2019" (a year, at midnight); `fields` starts after the month.
std::optional<Stamp> month_form_stamp(std::uint32_t month, std::string_view fields, i64 now) {
    const auto day_field = next_field(fields);
    if (!day_field) return std::nullopt;
    const auto day = parse_u32(day_field->text);
    const auto last = next_field(day_field->rest);
    if (!day || !last) return std::nullopt;

    if (last->text.find(':') == std::string_view::npos) {
        const auto year = parse_signed(last->text);
        if (!year) return std::nullopt;
        const auto ts = stamp(*year, month, *day, 0);
        if (!ts) return std::nullopt;
        return Stamp{*ts, last->rest};
    }
    const auto time_of_day = parse_hour_minute(last->text);
    if (!time_of_day) return std::nullopt;
    const i64 year = year_of(now);
    auto ts = stamp(year, month, *day, *time_of_day);
    if (!ts) return std::nullopt;
    // `ls` prints a time instead of a year for stamps of the last six months; one more than a
    // day ahead of our clock can only be last year's (the slack allows for clock skew).
    const auto latest = checked_add(now, seconds_per_day);
    if (latest && *ts > *latest) {
        ts = stamp(year - 1, month, *day, *time_of_day);
        if (!ts) return std::nullopt;
    }
    return Stamp{*ts, last->rest};
}

// "2024-01-15 10:30" (`ls --time-style=long-iso` and some systems' defaults).
std::optional<Stamp> iso_form_stamp(std::string_view date, std::string_view fields) {
    const auto year = parse_signed(date.substr(0, 4));
    const auto month = parse_u32(date.substr(5, 2));
    const auto day = parse_u32(date.substr(8, 2));
    const auto time_field = next_field(fields);
    if (!year || !month || !day || !time_field) return std::nullopt;
    const auto time_of_day = parse_hour_minute(time_field->text);
    if (!time_of_day) return std::nullopt;
    const auto ts = stamp(*year, *month, *day, *time_of_day);
    if (!ts) return std::nullopt;
    return Stamp{*ts, time_field->rest};
}

std::optional<Stamp> parse_stamp(std::string_view fields, i64 now) {
    const auto date = next_field(fields);
    if (!date) return std::nullopt;
    if (const auto month = month_number(date->text)) return month_form_stamp(*month, date->rest, now);
    if (date->text.size() == 10 && date->text[4] == '-') return iso_form_stamp(date->text, date->rest);
    return std::nullopt;
}

// The size column, and the line after it. Device nodes show "major, minor" (or "major,minor")
// instead of a size; they get size 0.
struct Size {
    std::uint64_t bytes;
    std::string_view rest;
};

std::optional<Size> parse_size(std::string_view fields) {
    const auto size = next_field(fields);
    if (!size) return std::nullopt;
    if (size->text.find(',') == std::string_view::npos) {
        const auto bytes = parse_unsigned(size->text, std::numeric_limits<std::uint64_t>::max());
        if (!bytes) return std::nullopt;
        return Size{*bytes, size->rest};
    }
    if (size->text.back() != ',') return Size{0, size->rest};
    const auto minor = next_field(size->rest);
    if (!minor) return std::nullopt;
    return Size{0, minor->rest};
}

// The name part of a line: `rest` after the last date field.
std::string entry_name(std::string_view rest, std::string_view kind) {
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (kind == "dir" && rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    if (kind == "link") rest = rest.substr(0, rest.find(" -> "));
    return std::string(rest);
}

}  // namespace

Json dir_entry_to_json(const DirEntry& entry) {
    // Members placed in one allocation (a listing makes one object per entry; adding them one
    // by one costs a search and a reallocation each). The keys are distinct by construction.
    Json::object_t members;
    members.reserve(7);
    members.emplace_back("name", entry.name);
    members.emplace_back("kind", entry.kind);
    members.emplace_back("size", entry.size);
    members.emplace_back("mtime", entry.mtime);
    members.emplace_back("perms", entry.perms);
    members.emplace_back("owner", entry.owner);
    members.emplace_back("group", entry.group);
    return Json(std::move(members));
}

Json listing_to_json(const Listing& listing) {
    Json entries = Json::array();
    auto& array = entries.get_ref<Json::array_t&>();
    array.reserve(listing.entries.size());
    for (const DirEntry& entry : listing.entries) array.push_back(dir_entry_to_json(entry));
    Json json = Json::object();
    json["path"] = listing.path;
    json["entries"] = std::move(entries);
    json["backend"] = listing.backend;
    return json;
}

namespace {

// Appends `text` as a JSON string, exactly as json_text writes it: plain ASCII as it is, any
// other text through json_text itself (escapes, UTF-8 checks).
void append_json_string(std::string& out, std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    if (!plain) {
        out += json_text(Json(std::string(text)));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// Appends `key` (with its quotes and colon) and then the value.
void append_member(std::string& out, std::string_view key, std::string_view text) {
    out += key;
    append_json_string(out, text);
}

template <std::integral Number>
void append_member(std::string& out, std::string_view key, Number value) {
    out += key;
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
}

}  // namespace

std::string listing_json_text(const Listing& listing) {
    std::string out;
    out.reserve(64 + listing.entries.size() * 112);
    append_member(out, "{\"path\":", listing.path);
    out += ",\"entries\":[";
    bool first = true;
    for (const DirEntry& entry : listing.entries) {
        append_member(out, first ? "{\"name\":" : ",{\"name\":", entry.name);
        first = false;
        append_member(out, ",\"kind\":", entry.kind);
        append_member(out, ",\"size\":", entry.size);
        append_member(out, ",\"mtime\":", entry.mtime);
        append_member(out, ",\"perms\":", entry.perms);
        append_member(out, ",\"owner\":", entry.owner);
        append_member(out, ",\"group\":", entry.group);
        out += '}';
    }
    append_member(out, "],\"backend\":", listing.backend);
    out += '}';
    return out;
}

i64 unix_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const i64 seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : seconds;
}

std::optional<Field> next_field(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        const std::size_t n = unicode_space_length(s, start);
        if (n == 0) break;
        start += n;
    }
    if (start == s.size()) return std::nullopt;
    std::size_t end = start;
    while (end < s.size() && unicode_space_length(s, end) == 0) ++end;
    return Field{s.substr(start, end - start), s.substr(end)};
}

std::optional<i64> days_from_civil(i64 year, std::uint32_t month, std::uint32_t day) {
    // Count years from 1 March so that the leap day ends the year.
    const auto y = checked_add(year, month <= 2 ? -1 : 0);
    if (!y) return std::nullopt;
    const i64 era = floor_div(*y, 400);
    const i64 year_of_era = floor_mod(*y, 400);
    const i64 march_month = month > 2 ? i64{month} - 3 : i64{month} + 9;
    const i64 day_of_year = (153 * march_month + 2) / 5 + i64{day} - 1;
    const i64 day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    const auto era_days = checked_mul(era, 146097);
    if (!era_days) return std::nullopt;
    const auto days = checked_add(*era_days, day_of_era);
    if (!days) return std::nullopt;
    return checked_add(*days, -719468);
}

i64 year_of(i64 now) {
    // The inverse of days_from_civil, for the year only; no step can overflow.
    const i64 days = floor_div(now, seconds_per_day) + 719468;
    const i64 era = floor_div(days, 146097);
    const i64 day_of_era = floor_mod(days, 146097);
    const i64 year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const i64 day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const i64 march_month = (5 * day_of_year + 2) / 153;
    const bool january_or_february = march_month >= 10;
    return year_of_era + era * 400 + (january_or_february ? 1 : 0);
}

std::optional<i64> parse_hour_minute(std::string_view s) {
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto hours = parse_signed(s.substr(0, colon));
    const auto minutes = parse_signed(s.substr(colon + 1, 2));
    if (!hours || !minutes) return std::nullopt;
    const auto hour_seconds = checked_mul(*hours, 3600);
    const auto minute_seconds = checked_mul(*minutes, 60);
    if (!hour_seconds || !minute_seconds) return std::nullopt;
    return checked_add(*hour_seconds, *minute_seconds);
}

std::string perms_from_mode(std::uint32_t mode) {
    std::string perms = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) {
        if ((mode & (0400u >> i)) == 0) perms[i] = '-';
    }
    return perms;
}

std::optional<DirEntry> parse_ls_line(std::string_view line, i64 now) {
    const auto mode = next_field(line);
    if (!mode || mode->text.size() < 10) return std::nullopt;
    DirEntry entry;
    const char type = mode->text.front();
    entry.kind = type == 'd' ? "dir" : type == 'l' ? "link" : "file";
    entry.perms = std::string(mode->text.substr(1, 9));
    // Nine bytes of a column of other characters can end inside a character: no mode column,
    // and not text the page could receive.
    if (!is_valid_utf8(entry.perms)) return std::nullopt;

    const auto links = next_field(mode->rest);
    if (!links) return std::nullopt;
    const auto owner = next_field(links->rest);
    if (!owner) return std::nullopt;
    const auto group = next_field(owner->rest);
    if (!group) return std::nullopt;
    entry.owner = std::string(owner->text);
    entry.group = std::string(group->text);

    const auto size = parse_size(group->rest);
    if (!size) return std::nullopt;
    entry.size = size->bytes;
    const auto when = parse_stamp(size->rest, now);
    if (!when) return std::nullopt;
    entry.mtime = when->mtime;

    entry.name = entry_name(when->rest, entry.kind);
    if (entry.name.empty() || entry.name == "." || entry.name == "..") return std::nullopt;
    return entry;
}

std::vector<DirEntry> parse_ls_output(std::string_view text, i64 now) {
    std::vector<DirEntry> entries;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (auto entry = parse_ls_line(line, now)) entries.push_back(std::move(*entry));
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    }
    return entries;
}

std::vector<DirEntry> parse_ls_output(std::string_view text) { return parse_ls_output(text, unix_now()); }

std::optional<DirEntry> entry_from_sftp(std::string_view file_name, const SftpAttributes& attributes) {
    if (file_name == "." || file_name == "..") return std::nullopt;
    const std::uint32_t mode = attributes.has(sftp_attr_permissions) ? attributes.permissions : 0;
    const std::uint32_t type = mode & 0170000;
    const bool has_ids = attributes.has(sftp_attr_uidgid);

    DirEntry entry;
    // Names are bytes on the server; the page receives JSON text.
    entry.name = utf8_lossy(file_name);
    entry.kind = type == 0120000 ? "link" : type == 0040000 ? "dir" : "file";
    entry.size = attributes.has(sftp_attr_size) ? attributes.size : 0;
    entry.mtime = attributes.has(sftp_attr_acmodtime) ? attributes.mtime : 0;
    entry.perms = perms_from_mode(mode);
    entry.owner = attributes.user_name ? utf8_lossy(*attributes.user_name)
                  : has_ids            ? std::to_string(attributes.uid)
                                       : "0";
    entry.group = attributes.group_name ? utf8_lossy(*attributes.group_name)
                  : has_ids             ? std::to_string(attributes.gid)
                                        : "0";
    return entry;
}

}  // namespace quillon
