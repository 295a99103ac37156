#include "files/scp.h"

#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace quillon {

namespace {

constexpr std::uint8_t scp_ok = 0x00;
constexpr const char* unexpected_end = "scp: unexpected end of file";

// One byte, or nothing at the end of the stream.
Result<std::optional<std::uint8_t>> read_byte(ScpStream& stream) {
    std::uint8_t byte = 0;
    auto got = stream.read(std::span<std::uint8_t>(&byte, 1));
    if (!got) return std::move(got).take_error();
    if (*got == 0) return std::optional<std::uint8_t>();
    return std::optional<std::uint8_t>(byte);
}

Result<void> send_bytes(ScpStream& stream, std::span<const std::uint8_t> bytes) {
    auto sent = stream.write(bytes);
    if (!sent) return fail("scp: " + sent.error());
    return {};
}

Result<void> send_ok(ScpStream& stream) {
    const std::uint8_t byte = scp_ok;
    return send_bytes(stream, std::span<const std::uint8_t>(&byte, 1));
}

// One line of the peer's, without its line feed, as it came.
Result<std::string> read_raw_line(ScpStream& stream) {
    std::string line;
    for (;;) {
        auto byte = read_byte(stream);
        if (!byte) return std::move(byte).take_error();
        if (!*byte) return fail(unexpected_end);
        // A peer that never ends its line cannot make us hold more than the limit.
        if (**byte == '\n' || line.size() > scp_line_limit) break;
        line.push_back(static_cast<char>(**byte));
    }
    return line;
}

// The error the peer reports after its 0x01 (warning) or 0x02 (fatal) byte: its message, up to
// the line limit; one that goes on past it is refused, unread beyond the limit.
Error peer_error(ScpStream& stream) {
    auto line = read_raw_line(stream);
    if (!line) return std::move(line).take_error();
    if (line->size() > scp_line_limit)
        return fail("scp: error message longer than " + std::to_string(scp_line_limit) + " bytes");
    return fail("scp: " + trim_unicode_space(utf8_lossy(*line)));
}

// Reads the record that announces the file and returns its size.
Result<std::uint64_t> read_file_record(ScpStream& stream) {
    auto first = read_byte(stream);
    if (!first) return std::move(first).take_error();
    if (!*first) return fail(unexpected_end);
    const std::uint8_t letter = **first;
    if (letter == 0x01 || letter == 0x02) return peer_error(stream);
    if (letter == 'D') return fail("scp: remote path is a directory");
    if (letter != 'C') return fail("scp: unexpected protocol byte " + std::to_string(letter));
    auto record = scp_read_line(stream);
    if (!record) return std::move(record).take_error();
    // A record cut at the line limit would leave the rest of its line to be read as file data.
    if (record->size() > scp_line_limit)
        return fail("scp: header longer than " + std::to_string(scp_line_limit) + " bytes");
    return scp_record_size(*record);
}

}  // namespace

Result<std::string> scp_read_line(ScpStream& stream) {
    auto line = read_raw_line(stream);
    if (!line) return std::move(line).take_error();
    return utf8_lossy(*line);
}

Result<void> scp_read_ack(ScpStream& stream) {
    auto byte = read_byte(stream);
    if (!byte) return std::move(byte).take_error();
    if (!*byte) return fail(unexpected_end);
    if (**byte == scp_ok) return {};
    return peer_error(stream);
}

Result<std::uint64_t> scp_record_size(const std::string& record) {
    const auto bad = [&] { return fail("scp: bad header " + record); };
    const std::size_t first = record.find(' ');
    if (first == std::string::npos) return bad();
    const std::size_t second = record.find(' ', first + 1);
    std::string_view size(record);
    size = size.substr(first + 1, second == std::string::npos ? std::string_view::npos : second - first - 1);
    if (size.starts_with('+')) size.remove_prefix(1);
    if (size.empty() || !std::all_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return bad();
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), value);
    if (error != std::errc() || end != size.data() + size.size()) return bad();
    return value;
}

std::string scp_file_record(std::uint64_t size, const std::string& name) {
    return "C0644 " + std::to_string(size) + " " + name + "\n";
}

Result<std::string> scp_upload_name(const std::string& remote) {
    // A path that ends in "/" names a folder, not the file to write: it has no last component.
    const std::size_t slash = remote.rfind('/');
    const std::string name = slash == std::string::npos ? remote : remote.substr(slash + 1);
    if (name.empty()) return fail("bad path " + remote);
    // A line feed would end the record early and let the rest pass for protocol data.
    if (name.find('\n') != std::string::npos) return fail("scp: invalid file name " + name);
    return name;
}

Result<void> scp_download(ScpStream& stream, const ScpSink& sink, const ScpProgress& progress) {
    if (auto sent = send_ok(stream); !sent) return sent;
    auto size = read_file_record(stream);
    if (!size) return std::move(size).take_error();
    const std::uint64_t total = *size;
    if (auto sent = send_ok(stream); !sent) return sent;

    std::vector<std::uint8_t> buffer(CHUNK_SIZE);
    std::uint64_t done = 0;
    while (done < total) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_SIZE, total - done));
        auto got = stream.read(std::span<std::uint8_t>(buffer.data(), want));
        if (!got) return std::move(got).take_error();
        if (*got == 0) return fail("scp: connection closed mid-file");
        if (auto written = sink(std::span<const std::uint8_t>(buffer.data(), *got)); !written) return written;
        done += *got;
        if (progress) progress(done, total);
    }
    if (auto acked = scp_read_ack(stream); !acked) return acked;
    return send_ok(stream);
}

Result<void> scp_upload(ScpStream& stream, const std::string& name, std::uint64_t size,
                        const ScpSource& source, const ScpProgress& progress) {
    if (auto ready = scp_read_ack(stream); !ready) return ready;
    const std::string record = scp_file_record(size, name);
    const auto* record_bytes = reinterpret_cast<const std::uint8_t*>(record.data());
    if (auto sent = send_bytes(stream, std::span(record_bytes, record.size())); !sent) return sent;
    if (auto accepted = scp_read_ack(stream); !accepted) return accepted;

    std::vector<std::uint8_t> buffer(CHUNK_SIZE);
    std::uint64_t done = 0;
    // Exactly the announced size goes out: more would be taken for the next record.
    while (done < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_SIZE, size - done));
        auto got = source(std::span<std::uint8_t>(buffer.data(), want));
        if (!got) return std::move(got).take_error();
        if (*got == 0) return fail("scp: local file shrank during upload");
        if (auto sent = send_bytes(stream, std::span<const std::uint8_t>(buffer.data(), *got)); !sent)
            return sent;
        done += *got;
        if (progress) progress(done, size);
    }
    if (auto sent = send_ok(stream); !sent) return sent;
    if (auto stored = scp_read_ack(stream); !stored) return stored;
    if (auto ended = stream.send_eof(); !ended) return fail("scp: " + ended.error());
    return {};
}

}  // namespace quillon
