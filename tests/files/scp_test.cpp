// The SCP protocol of single-file transfers against a scripted peer in memory: what we send,
// what we accept, and the texts of every failure.
#include "files/scp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace quillon;

namespace {

using namespace std::string_literals;

// Plays `input` as the peer's bytes and records what we send.
class MemoryStream : public ScpStream {
public:
    // Reads hand out input_ in order and return 0 once it is used up. When write_error is set,
    // every write fails with it; otherwise written bytes collect in sent.
    explicit MemoryStream(std::string input, std::optional<std::string> write_error = std::nullopt)
        : input_(std::move(input)), write_error_(std::move(write_error)) {}

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        const std::size_t count = std::min(buffer.size(), input_.size() - position_);
        std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(position_), count, buffer.begin());
        position_ += count;
        return count;
    }
    Result<void> write(std::span<const std::uint8_t> bytes) override {
        if (write_error_) return fail(*write_error_);
        sent.append(bytes.begin(), bytes.end());
        return {};
    }
    Result<void> send_eof() override {
        eof_sent = true;
        return {};
    }
    // The peer's bytes not yet read, used to check how far a reader consumed.
    std::string rest() const { return input_.substr(position_); }

    std::string sent;
    // Set by send_eof; the upload cases expect it only after a successful transfer.
    bool eof_sent = false;

private:
    std::string input_;
    std::size_t position_ = 0;
    std::optional<std::string> write_error_;
};

// Records each progress call as a (done, total) pair, in call order.
struct Progress {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    ScpProgress callback() {
        return [this](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); };
    }
};

}  // namespace

TEST(ScpTest, ReadLine) {
    struct Case {
        std::string input;
        std::optional<std::string> line;  // none: fails with "scp: unexpected end of file"
        std::string rest;
    };
    // A 70000-byte line is cut after 65537 bytes. The 65538th byte is consumed and dropped,
    // leaving 70000 - 65538 = 4462 bytes plus the line feed unread.
    const std::string long_line(70000, 'a');
    const std::vector<Case> cases = {
        {"abc\nnext", "abc", "next"},
        {"\n", "", ""},
        {"", std::nullopt, ""},
        {"no line feed", std::nullopt, ""},
        {"bad \xff byte\n", "bad \xef\xbf\xbd byte", ""},
        // Past the limit the next byte ends the line and is lost.
        {long_line + "\n", std::string(65537, 'a'), std::string(70000 - 65538, 'a') + "\n"},
    };
    // A line without a line feed fails even when bytes were read, and an invalid byte comes back
    // as the three bytes the case expects.
    for (const Case& c : cases) {
        MemoryStream stream(c.input);
        auto line = scp_read_line(stream);
        if (c.line) {
            ASSERT_TRUE(line) << c.input.substr(0, 20) << ": " << line.error();
            EXPECT_EQ(*line, *c.line);
            EXPECT_EQ(stream.rest(), c.rest);
        } else {
            ASSERT_FALSE(line) << c.input;
            EXPECT_EQ(line.error(), "scp: unexpected end of file");
        }
    }
}

TEST(ScpTest, ReadAck) {
    struct Case {
        std::string input;
        std::string error;  // empty: success
    };
    // A zero byte is success. Any other first byte marks a failure: it is consumed, and the rest
    // of the line, trimmed, gets the scp: prefix. A message that itself begins with scp: therefore
    // shows the prefix twice.
    const std::vector<Case> cases = {
        {"\0"s, ""},
        {"\x01scp: /x: No such file or directory\n", "scp: scp: /x: No such file or directory"},
        {"\x02  fatal \t\n", "scp: fatal"},
        {"Xsomething\n", "scp: something"},
        {"", "scp: unexpected end of file"},
        {"\x01no line feed", "scp: unexpected end of file"},
        // A message may fill the line limit; a longer one is refused, read no further than it.
        {"\x01" + std::string(scp_line_limit, 'e') + "\n", "scp: " + std::string(scp_line_limit, 'e')},
        {"\x01" + std::string(scp_line_limit + 1, 'e') + "\n", "scp: error message longer than 65536 bytes"},
        {"\x02" + std::string(1 << 20, 'e'), "scp: error message longer than 65536 bytes"},
    };
    for (const Case& c : cases) {
        MemoryStream stream(c.input);
        auto ack = scp_read_ack(stream);
        EXPECT_EQ(ack ? "" : ack.error(), c.error) << c.input;
    }
}

TEST(ScpTest, RecordSize) {
    struct Case {
        std::string record;
        std::optional<std::uint64_t> size;
    };
    // The record is split at single spaces and the second piece is the size. A leading plus is
    // allowed, while a minus, a stray character, an empty piece or a value above
    // 18446744073709551615, the largest 64-bit unsigned value, fails with the whole record quoted
    // in the error.
    const std::vector<Case> cases = {
        {"0644 12 name", 12},
        {"0644 +7 name", 7},
        {"0644 0 a b c", 0},
        {"0644 18446744073709551615 big", 18446744073709551615ull},
        {"0644 18446744073709551616 big", std::nullopt},
        {"0644 12x name", std::nullopt},
        {"0644 -1 name", std::nullopt},
        {"0644 + name", std::nullopt},
        {"0644  12 name", std::nullopt},  // split at single spaces: the size piece is empty
        {"0644", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto size = scp_record_size(c.record);
        if (c.size) {
            ASSERT_TRUE(size) << c.record << ": " << size.error();
            EXPECT_EQ(*size, *c.size);
        } else {
            ASSERT_FALSE(size) << c.record;
            EXPECT_EQ(size.error(), "scp: bad header " + c.record);
        }
    }
}

TEST(ScpTest, Download) {
    struct Case {
        std::string name;
        std::string peer;
        std::string error;  // empty: success
        std::string sent;   // what we answer
        std::string local;  // what reaches the file
        std::size_t progress_calls;
    };
    const std::string hundred(100, 'x');
    // A header whose line (after its letter) fills the line limit exactly.
    const std::string full_header = "C0644 3 " + std::string(scp_line_limit - 7, 'n');
    // We answer one zero byte to start, a second after accepting the header, and a third after the
    // peer's final zero, so each failure leaves the count where it happened. Data already received
    // stays written, and an empty file reports no progress. A time record is refused with its
    // first byte's value, 84 for T.
    const std::vector<Case> cases = {
        {"empty file", "C0644 0 name\n\0"s, "", "\0\0\0"s, "", 0},
        {"small file", "C0644 5 name\nhello\0"s, "", "\0\0\0"s, "hello", 1},
        {"plus sign", "C0600 +3 a\nabc\0"s, "", "\0\0\0"s, "abc", 1},
        {"folder", "D0755 0 dir\n", "scp: remote path is a directory", "\0"s, "", 0},
        {"bad size", "C0644 12x name\n", "scp: bad header 0644 12x name", "\0"s, "", 0},
        {"server error", "\x01scp: /x: No such file or directory\n",
         "scp: scp: /x: No such file or directory", "\0"s, "", 0},
        {"fatal error", "\x02gone\n", "scp: gone", "\0"s, "", 0},
        {"time record", "T1 0 1 0\n", "scp: unexpected protocol byte 84", "\0"s, "", 0},
        {"nothing", "", "scp: unexpected end of file", "\0"s, "", 0},
        {"no record end", "C0644 3 a", "scp: unexpected end of file", "\0"s, "", 0},
        {"drop mid-file", "C0644 1000 f\n" + hundred, "scp: connection closed mid-file", "\0\0"s, hundred, 1},
        {"no final ack", "C0644 3 f\nabc", "scp: unexpected end of file", "\0\0"s, "abc", 1},
        {"failed final ack", "C0644 3 f\nabc\x01write error\n", "scp: write error", "\0\0"s, "abc", 1},
        {"header at the limit", full_header + "\nabc\0"s, "", "\0\0\0"s, "abc", 1},
        {"header past the limit", full_header + "n\nabc\0"s, "scp: header longer than 65536 bytes", "\0"s, "",
         0},
        {"endless error", "\x01" + std::string(1 << 20, 'e'), "scp: error message longer than 65536 bytes",
         "\0"s, "", 0},
        {"endless final error", "C0644 3 f\nabc\x02" + std::string(1 << 20, 'e'),
         "scp: error message longer than 65536 bytes", "\0\0"s, "abc", 1},
    };
    for (const Case& c : cases) {
        MemoryStream stream(c.peer);
        std::string local;
        Progress progress;
        auto done = scp_download(
            stream,
            [&](std::span<const std::uint8_t> bytes) -> Result<void> {
                local.append(bytes.begin(), bytes.end());
                return {};
            },
            progress.callback());
        EXPECT_EQ(done ? "" : done.error(), c.error) << c.name;
        EXPECT_EQ(stream.sent, c.sent) << c.name;
        EXPECT_EQ(local, c.local) << c.name;
        EXPECT_EQ(progress.calls.size(), c.progress_calls) << c.name;
    }
}

TEST(ScpTest, DownloadReportsEveryChunkAndLocalFailures) {
    // 614400 bytes arrive in pieces of at most CHUNK_SIZE, and progress is reported at 262144 and
    // 524288 bytes, then after the remaining 90112 bytes at 614400.
    const std::string data(614400, 'q');
    MemoryStream stream("C0644 614400 big\n" + data + "\0"s);
    std::string local;
    Progress progress;
    ASSERT_TRUE(scp_download(
        stream,
        [&](std::span<const std::uint8_t> bytes) -> Result<void> {
            EXPECT_LE(bytes.size(), CHUNK_SIZE);
            local.append(bytes.begin(), bytes.end());
            return {};
        },
        progress.callback()));
    EXPECT_EQ(local, data);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
        {262144, 614400}, {524288, 614400}, {614400, 614400}};
    EXPECT_EQ(progress.calls, expected);

    // A failing local writer's error is returned unchanged, while a failing stream write below
    // gets the scp: prefix.
    MemoryStream failing("C0644 5 f\nhello\0"s);
    auto done = scp_download(failing, [](std::span<const std::uint8_t>) -> Result<void> {
        return fail("No space left on device");
    });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "No space left on device");

    MemoryStream refused("C0644 5 f\nhello\0"s, "Remote channel is closed");
    done = scp_download(refused, [](std::span<const std::uint8_t>) -> Result<void> { return {}; });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "scp: Remote channel is closed");
}

TEST(ScpTest, UploadName) {
    struct Case {
        std::string remote;
        std::string name;   // the announced name, when accepted
        std::string error;  // else the failure
    };
    // The announced name is the path's last component. Trailing slashes are not stripped, so any
    // path ending in a slash is refused. A line feed in the name is refused because the record
    // carrying it ends at a line feed.
    const std::vector<Case> cases = {
        {"/tmp/a", "a", ""},
        {"/tmp/a//", "", "bad path /tmp/a//"},
        {"relative", "relative", ""},
        {"dir/with space", "with space", ""},
        {"/tmp/", "", "bad path /tmp/"},
        {"/", "", "bad path /"},
        {"", "", "bad path "},
        {"/tmp/a\nb", "", "scp: invalid file name a\nb"},
    };
    for (const Case& c : cases) {
        auto name = scp_upload_name(c.remote);
        if (c.error.empty()) {
            ASSERT_TRUE(name) << c.remote << ": " << name.error();
            EXPECT_EQ(*name, c.name);
        } else {
            ASSERT_FALSE(name) << c.remote;
            EXPECT_EQ(name.error(), c.error);
        }
    }
    // The record announces mode 0644, then the size, then the name as given with its spaces, and
    // ends in a line feed.
    EXPECT_EQ(scp_file_record(12, "a b"), "C0644 12 a b\n");
}

TEST(ScpTest, Upload) {
    struct Case {
        std::string name;
        std::string file;    // the local file's bytes
        std::uint64_t size;  // the size announced
        std::string peer;
        std::string error;  // empty: success
        std::string sent;
        bool eof;
    };
    // The order is: wait for a zero, send the record, wait for a zero, then send exactly the
    // announced byte count and a zero, wait for a final zero, and send end of file. A file that
    // grew sends only the announced 3 bytes. One that shrank stops after its 5 bytes, with no
    // trailing zero and no end of file. A failed acknowledgement stops the upload at that step.
    const std::vector<Case> cases = {
        {"file", "hello", 5, "\0\0\0"s, "", "C0644 5 a\nhello\0"s, true},
        {"empty", "", 0, "\0\0\0"s, "", "C0644 0 a\n\0"s, true},
        {"grew", "hello", 3, "\0\0\0"s, "", "C0644 3 a\nhel\0"s, true},
        {"shrank", "hello", 10, "\0\0"s, "scp: local file shrank during upload", "C0644 10 a\nhello", false},
        {"not ready", "x", 1, "\x01scp: /ro: Permission denied\n", "scp: scp: /ro: Permission denied", "",
         false},
        {"record refused", "x", 1, "\0\x01scp: a: Is a directory\n"s, "scp: scp: a: Is a directory",
         "C0644 1 a\n", false},
        {"not stored", "x", 1, "\0\0\x02"s + "disk full\n", "scp: disk full", "C0644 1 a\nx\0"s, false},
        {"gone", "x", 1, "", "scp: unexpected end of file", "", false},
    };
    for (const Case& c : cases) {
        MemoryStream stream(c.peer);
        std::size_t position = 0;
        Progress progress;
        auto done = scp_upload(
            stream, "a", c.size,
            [&](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
                const std::size_t count = std::min(buffer.size(), c.file.size() - position);
                std::copy_n(c.file.begin() + static_cast<std::ptrdiff_t>(position), count, buffer.begin());
                position += count;
                return count;
            },
            progress.callback());
        EXPECT_EQ(done ? "" : done.error(), c.error) << c.name;
        EXPECT_EQ(stream.sent, c.sent) << c.name;
        EXPECT_EQ(stream.eof_sent, c.eof) << c.name;
        // After a successful non-empty upload, the last progress call reports every announced
        // byte.
        if (done && c.size > 0) {
            ASSERT_FALSE(progress.calls.empty()) << c.name;
            EXPECT_EQ(progress.calls.back().first, c.size) << c.name;
        }
    }

    // A refused stream write gets the scp: prefix, while the local reader's failure below is
    // returned unchanged.
    MemoryStream refused("\0"s, "Remote channel is closed");
    auto done = scp_upload(refused, "a", 1, [](std::span<std::uint8_t>) -> Result<std::size_t> { return 1; });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "scp: Remote channel is closed");

    MemoryStream unreadable("\0\0"s);
    done = scp_upload(unreadable, "a", 1, [](std::span<std::uint8_t>) -> Result<std::size_t> {
        return fail("Input/output error");
    });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Input/output error");
}
