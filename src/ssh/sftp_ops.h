#pragma once

// The requests of our SFTP client, on top of SftpClient's request/reply matching. Each
// function blocks its caller until the reply has come; many callers may use one client at
// once. Failures are the server's status as a text (sftp_wire.h) or the client's own text.

#include "core/result.h"
#include "ssh/sftp_client.h"
#include "ssh/sftp_wire.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Requests of a file in flight at once, counted in requests of sftp_request_size: up to
// sftp_base_in_flight of them, and up to sftp_max_in_flight on a link whose round trip, not
// the server, is what they wait for. Larger requests are fewer, for the same bytes.
inline constexpr std::size_t sftp_base_in_flight = 32;
inline constexpr std::size_t sftp_max_in_flight = 256;
// Writes start with twice the base, the 2 MiB OpenSSH's sftp keeps in flight by default: a
// write is answered only once the server has written it, so it waits longer than a read.
inline constexpr std::size_t sftp_write_base_in_flight = 2 * sftp_base_in_flight;

// How many requests of one file may be in flight. Grows by one per answer up to
// sftp_base_in_flight (as TCP's slow start); beyond that only while answers come back within
// twice the quickest round trip seen, that is while the link is idle for part of each trip.
class InFlightLimit {
public:
    using Duration = std::chrono::steady_clock::duration;
    explicit InFlightLimit(std::size_t initial, std::size_t base = sftp_base_in_flight,
                           std::size_t most = sftp_max_in_flight)
        : value_(initial), base_(base), most_(most) {}
    // The limits for requests of `request_size` bytes: the same bytes in flight as `base` and
    // sftp_max_in_flight requests of sftp_request_size, at least 4.
    static InFlightLimit for_size(std::size_t initial, std::uint32_t request_size,
                                  std::size_t base = sftp_base_in_flight);
    std::size_t value() const { return value_; }
    void on_answer(Duration round_trip);
    // Starts with up to `count` in flight, at most the base.
    void start_with(std::size_t count) { value_ = std::max(value_, std::min(count, base_)); }

private:
    std::size_t value_;
    std::size_t base_;
    std::size_t most_;
    Duration quickest_ = Duration::max();
};

// The canonical absolute form of `path` (the first name of the server's answer).
Result<std::string> sftp_realpath(SftpClient& client, std::string_view path);
// Attributes following a symbolic link (stat) and of the link itself (lstat).
Result<SftpAttributes> sftp_stat(SftpClient& client, std::string_view path);
Result<SftpAttributes> sftp_lstat(SftpClient& client, std::string_view path);
// The path a symbolic link holds, as the server's bytes. A path holding NUL is refused, here
// and from sftp_realpath.
Result<std::string> sftp_readlink(SftpClient& client, std::string_view path);
// The most names one folder read takes: a server whose folder never ends cannot fill memory
// (a million short names cost about 200 MB of memory).
inline constexpr std::size_t sftp_max_dir_names = 1'000'000;

// Every name of the folder in the order the server gives them ("." and ".." included when
// the server sends them): open, read until the end, close. More than sftp_max_dir_names
// fail. Entries whose names hold "/" or NUL name no entry of the folder and are left out.
Result<std::vector<SftpName>> sftp_read_dir(SftpClient& client, std::string_view path);
Result<void> sftp_mkdir(SftpClient& client, std::string_view path);
Result<void> sftp_rmdir(SftpClient& client, std::string_view path);
Result<void> sftp_remove(SftpClient& client, std::string_view path);
Result<void> sftp_rename(SftpClient& client, std::string_view from, std::string_view to);
Result<void> sftp_setstat(SftpClient& client, std::string_view path, const SftpAttributes& attributes);
// Renames `from` to `to`, replacing a file `to` in one step as rename(2) does. Only for a
// server that offers posix-rename@openssh.com (SftpClient::has_extension).
Result<void> sftp_posix_rename(SftpClient& client, std::string_view from, std::string_view to);

// Puts the next bytes of what is to be written into the buffer it is given and returns how
// many; 0 at its end.
using SftpSource = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;

// One open remote file. Reads go front to back from offset 0 and writes front to back from
// offset 0, each keeping several requests in flight, so a transfer runs at the speed of the
// link rather than of its round trips. One thread at a time; the client may be shared.
// The handle is closed by close() or, its outcome ignored, by the destructor.
class SftpFile {
public:
    static Result<SftpFile> open(std::shared_ptr<SftpClient> client, std::string_view path,
                                 std::uint32_t flags, const SftpAttributes& attributes = {});
    SftpFile(SftpFile&& other) = default;
    SftpFile& operator=(SftpFile&&) = delete;
    ~SftpFile();

    // Fills `buffer` with the next bytes of the file, in order: all of it, unless the file
    // ends first; 0 at the end. Short answers of the server are asked for again. A failure
    // after some bytes were copied returns those; then every call fails.
    Result<std::size_t> read(std::span<std::uint8_t> buffer);

    // Sends `bytes` to the next offsets. Returns once they are on their way; a failure the
    // server reports for them shows in a later write or in close().
    Result<void> write(std::span<const std::uint8_t> bytes);
    // Sends the next write request with the data that `source` reads straight into it: as
    // much as one request holds, unless the source ends first. Returns like write(), with the
    // bytes sent; 0 once the source has ended (nothing is sent then).
    Result<std::size_t> write_from(const SftpSource& source);

    // Makes reads and writes begin at `offset` instead of 0 (to continue a partial copy);
    // only before the first read or write.
    void start_at(std::uint64_t offset) {
        next_read_ = offset;
        next_write_ = offset;
    }

    // Lets the first reads go out together when the file is known to hold that many bytes
    // from where reading starts: the round trip of a slow link is waited for once for them,
    // not once per read while the number in flight grows.
    void expect_size(std::uint64_t size);

    // How large this file's reads and writes are.
    SftpRequestSizes request_sizes() const { return sizes_; }

    // Waits until the server has answered every write so far: the first failure among them.
    Result<void> flush();

    // Waits for everything in flight and closes the handle. The first failure of the file's
    // writes, or of the close itself (a failed read has already been reported).
    Result<void> close();

private:
    using Clock = std::chrono::steady_clock;
    struct PendingRead {
        std::uint64_t offset;
        std::uint32_t length;
        SftpReply reply;
        Clock::time_point sent;
    };
    struct PendingWrite {
        SftpReply reply;
        Clock::time_point sent;
    };

    SftpFile(std::shared_ptr<SftpClient> client, std::string handle);
    void send_read(std::uint64_t offset, std::uint32_t length, bool at_front);
    Result<void> take_answer();
    Error failed(std::string text);
    void drain_reads();
    Result<void> finish_oldest_write();

    std::shared_ptr<SftpClient> client_;  // null once closed or moved from
    std::string handle_;
    SftpRequestSizes sizes_;
    std::string error_;        // the first failure of a read or write: every later one fails
    std::string write_error_;  // the first failure of a write: flush and close report it

    std::deque<PendingRead> reads_;  // in offset order
    std::uint64_t next_read_ = 0;    // offset of the next new READ
    InFlightLimit read_limit_;
    bool read_eof_ = false;
    // The body of the DATA answer now being handed out: bytes ready_pos_ to ready_end_.
    std::vector<std::uint8_t> ready_;
    std::size_t ready_pos_ = 0;
    std::size_t ready_end_ = 0;

    std::deque<PendingWrite> writes_;
    InFlightLimit write_limit_;
    std::uint64_t next_write_ = 0;
};

// Hands the rest of the file to `sink` in order, piece by piece, then calls `progress`
// with the bytes delivered so far. Stops at the first failure of either side. The count.
using SftpSink = std::function<Result<void>(std::span<const std::uint8_t>)>;
using SftpProgress = std::function<void(std::uint64_t done)>;
Result<std::uint64_t> sftp_read_file(SftpFile& file, const SftpSink& sink, const SftpProgress& progress = {});

// Writes what `source` gives, calling `progress` after each request, and waits for the
// server's answers (flush). The count.
Result<std::uint64_t> sftp_write_file(SftpFile& file, const SftpSource& source,
                                      const SftpProgress& progress = {});

}  // namespace quillon
