/*
 * Lists, replaces and removes known_hosts lines, working on the file's whole text and writing it
 * back in one piece. line_spans and key_line locate each line and its fields as offsets, so an
 * edit rewrites only what it must and keeps the rest of the line and its line end.
 * replace_known_host_key and remove_known_host first confirm that the numbered line still holds
 * the expected key. edit_known_hosts runs such an edit between a read and a QSaveFile commit, and
 * refuses to commit if the file changed in between.
 */
#include "ssh/known_hosts_edit.h"

#include "core/os_error.h"
#include "ssh/known_hosts.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

namespace quillon {

namespace {

// One line of the text: where its content lies, without the line feed and a carriage return
// before it.
struct LineSpan {
    std::size_t begin = 0;
    std::size_t end = 0;   // end of the content
    std::size_t next = 0;  // start of the next line (after the line end)
};

// There is always at least one span, and a text ending in '\n' gets a final empty one; the count
// matches the line numbers matching_known_hosts gives. For example, "a\r\nb" gives spans [0,1)
// with next 3, and [3,4) with next 4.
std::vector<LineSpan> line_spans(std::string_view text) {
    std::vector<LineSpan> lines;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t feed = text.find('\n', begin);
        const std::size_t stop = feed == std::string_view::npos ? text.size() : feed;
        std::size_t end = stop;
        if (end > begin && text[end - 1] == '\r') --end;
        lines.push_back({begin, end, feed == std::string_view::npos ? text.size() : feed + 1});
        if (feed == std::string_view::npos) return lines;
        begin = feed + 1;
    }
}

struct Field {
    std::size_t begin;
    std::size_t end;
};

// The fields of a key line, as offsets into the line: marker (maybe absent), hosts, type, key.
struct KeyLine {
    std::string_view marker;
    Field hosts{};
    Field type{};
    Field key{};
};

std::optional<KeyLine> key_line(std::string_view line) {
    const auto fields = known_hosts_fields(line);
    if (!fields) return std::nullopt;
    const auto span = [&](std::string_view field) {
        // The views from known_hosts_fields point into line, so pointer differences give offsets.
        const auto begin = static_cast<std::size_t>(field.data() - line.data());
        return Field{begin, begin + field.size()};
    };
    return KeyLine{fields->marker, span(fields->hosts), span(fields->type), span(fields->key)};
}

std::string_view field_text(std::string_view line, Field field) {
    return line.substr(field.begin, field.end - field.begin);
}

// The key a line holds, or nothing when it holds none that decodes.
std::optional<std::vector<std::uint8_t>> line_key(std::string_view line, const KeyLine& parsed) {
    auto blob = base64_decode(field_text(line, parsed.key));
    if (!blob || key_algorithm(*blob).empty()) return std::nullopt;
    return blob;
}

std::string changed_meanwhile(int line) {
    return "known_hosts line " + std::to_string(line) +
           " no longer holds that key (the file changed meanwhile); nothing was changed";
}

std::string path_text(const std::filesystem::path& path) { return path.string(); }

QString qt_path(const std::filesystem::path& path) { return QString::fromStdU16String(path.u16string()); }

}  // namespace

// Every marker as written is listed, unknown ones included, along with every host. Comments, short
// lines and unreadable keys are skipped but still counted.
std::vector<KnownHostEntry> list_known_hosts(std::string_view file_text) {
    std::vector<KnownHostEntry> entries;
    int number = 0;
    for (const LineSpan& span : line_spans(file_text)) {
        ++number;
        const std::string_view line = file_text.substr(span.begin, span.end - span.begin);
        const auto parsed = key_line(line);
        if (!parsed) continue;
        const auto key = line_key(line, *parsed);
        if (!key) continue;
        entries.push_back({number, std::string(parsed->marker), std::string(field_text(line, parsed->hosts)),
                           key_type_name(*key), key_fingerprint(*key)});
    }
    return entries;
}

Result<std::string> replace_known_host_key(std::string_view file_text, int line,
                                           const std::vector<std::uint8_t>& old_key,
                                           const std::vector<std::uint8_t>& new_key) {
    const std::string algorithm = key_algorithm(new_key);
    if (algorithm.empty()) return fail("the new host key cannot be read");
    const auto spans = line_spans(file_text);
    // The edit goes ahead only when the line exists and its key decodes to exactly old_key.
    if (line < 1 || static_cast<std::size_t>(line) > spans.size()) return fail(changed_meanwhile(line));
    const LineSpan& span = spans[static_cast<std::size_t>(line) - 1];
    const std::string_view text = file_text.substr(span.begin, span.end - span.begin);
    const auto parsed = key_line(text);
    if (!parsed || line_key(text, *parsed) != old_key) return fail(changed_meanwhile(line));

    std::string out(file_text.substr(0, span.begin));
    // Everything up to the type field is kept, then the new key's algorithm becomes the type, then
    // the original blanks before the key, then the new base64, then the rest of the line. So "h
    // ssh-rsa OLD c" becomes "h ssh-ed25519 NEW c".
    out += text.substr(0, parsed->type.begin);
    out += algorithm;
    out += text.substr(parsed->type.end, parsed->key.begin - parsed->type.end);
    out += base64_encode(new_key);
    out += file_text.substr(span.begin + parsed->key.end);
    return out;
}

// The line is identified by its key's fingerprint. Slicing from next drops the line together with
// its line end.
Result<std::string> remove_known_host(std::string_view file_text, int line, const std::string& fingerprint) {
    const auto spans = line_spans(file_text);
    const auto gone = [&] {
        return fail("known_hosts line " + std::to_string(line) + " no longer holds the key " + fingerprint +
                    " (the file changed meanwhile); nothing was removed");
    };
    if (line < 1 || static_cast<std::size_t>(line) > spans.size()) return gone();
    const LineSpan& span = spans[static_cast<std::size_t>(line) - 1];
    const std::string_view text = file_text.substr(span.begin, span.end - span.begin);
    const auto parsed = key_line(text);
    if (!parsed) return gone();
    const auto key = line_key(text, *parsed);
    if (!key || key_fingerprint(*key) != fingerprint) return gone();
    std::string out(file_text.substr(0, span.begin));
    out += file_text.substr(span.next);
    return out;
}

// A missing file reads as empty, and a failed exists check counts as missing. A file that exists
// but cannot be opened is an error.
Result<std::string> read_known_hosts(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::string();
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(path_text(path) + ": " + os_error(errno));
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return fail(path_text(path) + ": " + os_error(errno));
    return content.str();
}

Result<void> edit_known_hosts(const std::filesystem::path& path,
                              const std::function<Result<std::string>(std::string_view)>& edit) {
    auto before = read_known_hosts(path);
    if (!before) return fail("known_hosts error: " + before.error());
    auto after = edit(*before);
    if (!after) return std::move(after).take_error();

    // QSaveFile writes to a temporary file and replaces the target only on commit, so
    // cancelWriting leaves the original untouched.
    QSaveFile file(qt_path(path));
    if (!file.open(QIODevice::WriteOnly)) {
        return fail("could not write known_hosts: " + file.errorString().toStdString());
    }
    if (file.write(after->data(), static_cast<qint64>(after->size())) != static_cast<qint64>(after->size())) {
        file.cancelWriting();
        return fail("could not write known_hosts: " + file.errorString().toStdString());
    }
    // Another program may have written the file since we read it: its change must not be lost.
    auto now = read_known_hosts(path);
    // A failed re-read counts as a change too.
    if (!now || *now != *before) {
        file.cancelWriting();
        return fail("known_hosts changed while it was being edited; nothing was changed");
    }
    if (!file.commit()) return fail("could not write known_hosts: " + file.errorString().toStdString());
    return {};
}

}  // namespace quillon
