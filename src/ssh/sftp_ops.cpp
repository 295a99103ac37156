#include "ssh/sftp_ops.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>

namespace quillon {

namespace {

// What the whole-file helpers hand over at a time, in requests.
constexpr std::size_t sftp_piece_requests = 8;
constexpr std::size_t sftp_read_batch = 8;
// READDIR requests of one folder in flight at once.
constexpr std::size_t sftp_readdir_in_flight = 8;

Result<void> status_request(SftpClient& client, std::uint8_t type, const std::vector<std::uint8_t>& body) {
    auto reply = client.request(type, body);
    if (!reply) return std::move(reply).take_error();
    return decode_status_reply(reply->type, reply->body);
}

Result<SftpAttributes> attrs_request(SftpClient& client, std::uint8_t type, std::string_view path) {
    auto reply = client.request(type, encode_path_request(path));
    if (!reply) return std::move(reply).take_error();
    return decode_attrs_reply(reply->type, reply->body);
}

Result<std::string> handle_request(SftpClient& client, std::uint8_t type,
                                   const std::vector<std::uint8_t>& body) {
    auto reply = client.request(type, body);
    if (!reply) return std::move(reply).take_error();
    return decode_handle_reply(reply->type, reply->body);
}

Result<SftpNames> read_names(SftpClient& client, std::uint8_t type, const std::vector<std::uint8_t>& body) {
    auto reply = client.request(type, body);
    if (!reply) return std::move(reply).take_error();
    return decode_name_reply(reply->type, reply->body);
}

// The one path of a REALPATH or READLINK answer. A NUL would cut it short wherever it goes.
Result<std::string> single_path(Result<SftpNames> names) {
    if (!names) return std::move(names).take_error();
    if (names->eof) return fail(sftp_status_text({sftp_fx_eof, {}}));
    if (names->names.empty()) return fail("sftp: the server answered with no name");
    std::string& path = names->names.front().filename;
    if (path.find('\0') != std::string::npos)
        return fail("sftp: the server answered with a path holding NUL");
    return std::move(path);
}

// True when a folder's entry names one entry of it: a name holding "/" would lead to another
// path than the one listed, and one holding NUL would be cut short by any C string it passes.
bool is_entry_name(std::string_view name) {
    return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

Result<std::string> sftp_realpath(SftpClient& client, std::string_view path) {
    return single_path(read_names(client, sftp_fxp_realpath, encode_path_request(path)));
}

Result<std::string> sftp_readlink(SftpClient& client, std::string_view path) {
    return single_path(read_names(client, sftp_fxp_readlink, encode_path_request(path)));
}

Result<SftpAttributes> sftp_stat(SftpClient& client, std::string_view path) {
    return attrs_request(client, sftp_fxp_stat, path);
}

Result<SftpAttributes> sftp_lstat(SftpClient& client, std::string_view path) {
    return attrs_request(client, sftp_fxp_lstat, path);
}

Result<std::vector<SftpName>> sftp_read_dir(SftpClient& client, std::string_view path) {
    auto handle = handle_request(client, sftp_fxp_opendir, encode_path_request(path));
    if (!handle) return std::move(handle).take_error();
    const auto handle_body = encode_handle_request(*handle);

    // Several READDIRs are in flight, so the server lists the next names while the last ones
    // travel: each answer holds the names after those of the one before, and once the end is
    // reached every later READDIR answers the end again.
    std::deque<SftpReply> pending;
    const auto top_up = [&] {
        if (pending.size() > sftp_readdir_in_flight / 2) return;
        const std::vector<std::vector<std::uint8_t>> bodies(sftp_readdir_in_flight - pending.size(),
                                                            handle_body);
        for (SftpReply& reply : client.send_all(sftp_fxp_readdir, bodies))
            pending.push_back(std::move(reply));
    };
    std::vector<SftpName> entries;
    Result<void> outcome;
    bool ended = false;
    top_up();
    while (!pending.empty()) {
        auto reply = pending.front().get();
        pending.pop_front();
        if (ended) continue;  // answers after the end or a failure are only waited for
        auto names = reply ? decode_name_reply(reply->type, reply->body)
                           : Result<SftpNames>(std::move(reply).take_error());
        if (!names) {
            outcome = std::move(names).take_error();
            ended = true;
            continue;
        }
        // An empty NAME reply ends the folder too (as OpenSSH reads it); taking it as "more
        // to come" would let a server keep us asking for ever.
        if (names->eof || names->names.empty()) {
            ended = true;
            continue;
        }
        if (names->names.size() > sftp_max_dir_names - entries.size()) {
            outcome =
                fail("sftp: the folder holds more than " + std::to_string(sftp_max_dir_names) + " names");
            ended = true;
            continue;
        }
        for (SftpName& name : names->names) {
            if (is_entry_name(name.filename)) entries.push_back(std::move(name));
        }
        top_up();
    }
    // The entries are complete either way; a failed close loses nothing of them.
    (void)status_request(client, sftp_fxp_close, handle_body);
    if (!outcome) return std::move(outcome).take_error();
    return entries;
}

Result<void> sftp_mkdir(SftpClient& client, std::string_view path) {
    return status_request(client, sftp_fxp_mkdir, encode_mkdir(path));
}

Result<void> sftp_rmdir(SftpClient& client, std::string_view path) {
    return status_request(client, sftp_fxp_rmdir, encode_path_request(path));
}

Result<void> sftp_remove(SftpClient& client, std::string_view path) {
    return status_request(client, sftp_fxp_remove, encode_path_request(path));
}

Result<void> sftp_rename(SftpClient& client, std::string_view from, std::string_view to) {
    return status_request(client, sftp_fxp_rename, encode_rename(from, to));
}

Result<void> sftp_setstat(SftpClient& client, std::string_view path, const SftpAttributes& attributes) {
    return status_request(client, sftp_fxp_setstat, encode_setstat(path, attributes));
}

Result<void> sftp_posix_rename(SftpClient& client, std::string_view from, std::string_view to) {
    return status_request(client, sftp_fxp_extended, encode_posix_rename(from, to));
}

Result<SftpFile> SftpFile::open(std::shared_ptr<SftpClient> client, std::string_view path,
                                std::uint32_t flags, const SftpAttributes& attributes) {
    auto handle = handle_request(*client, sftp_fxp_open, encode_open(path, flags, attributes));
    if (!handle) return std::move(handle).take_error();
    return SftpFile(std::move(client), std::move(*handle));
}

SftpFile::SftpFile(std::shared_ptr<SftpClient> client, std::string handle)
    : client_(std::move(client)),
      handle_(std::move(handle)),
      sizes_(client_->request_sizes()),
      read_limit_(InFlightLimit::for_size(1, sizes_.read)),
      write_limit_(
          InFlightLimit::for_size(sftp_write_base_in_flight, sizes_.write, sftp_write_base_in_flight)) {}

SftpFile::~SftpFile() {
    if (client_) (void)close();
}

Error SftpFile::failed(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    drain_reads();
    return fail(error_);
}

void SftpFile::drain_reads() {
    // Answers still due are awaited, so the handle is not closed under them.
    for (auto& pending : reads_) (void)pending.reply.get();
    reads_.clear();
}

void InFlightLimit::on_answer(Duration round_trip) {
    quickest_ = std::min(quickest_, round_trip);
    if (value_ < base_ || (value_ < most_ && round_trip < 2 * quickest_)) ++value_;
}

InFlightLimit InFlightLimit::for_size(std::size_t initial, std::uint32_t request_size, std::size_t base) {
    const auto scaled = [request_size](std::size_t count) {
        return std::max<std::size_t>(4, count * sftp_request_size / std::max<std::uint32_t>(request_size, 1));
    };
    const std::size_t scaled_base = scaled(base);
    return InFlightLimit(std::min(initial, scaled_base), scaled_base, scaled(sftp_max_in_flight));
}

void SftpFile::send_read(std::uint64_t offset, std::uint32_t length, bool at_front) {
    PendingRead pending{offset, length, client_->send(sftp_fxp_read, encode_read(handle_, offset, length)),
                        Clock::now()};
    if (at_front) {
        reads_.push_front(std::move(pending));
    } else {
        reads_.push_back(std::move(pending));
    }
}

Result<void> SftpFile::take_answer() {
    // Reads go out in batches, one write each, rather than one at a time as answers come.
    const std::size_t limit = read_limit_.value();
    if (reads_.empty() || reads_.size() + sftp_read_batch <= limit) {
        std::vector<std::vector<std::uint8_t>> bodies;
        std::vector<std::uint64_t> offsets;
        while (reads_.size() + bodies.size() < limit) {
            offsets.push_back(next_read_);
            bodies.push_back(encode_read(handle_, next_read_, sizes_.read));
            next_read_ += sizes_.read;
        }
        auto replies = client_->send_all(sftp_fxp_read, bodies);
        const auto sent = Clock::now();
        for (std::size_t i = 0; i < replies.size(); ++i) {
            reads_.push_back(PendingRead{offsets[i], sizes_.read, std::move(replies[i]), sent});
        }
    }
    PendingRead pending = std::move(reads_.front());
    reads_.pop_front();
    auto reply = pending.reply.get();
    if (!reply) return failed(reply.error());
    auto data = decode_data_reply(reply->type, reply->body, pending.length);
    if (!data) return failed(data.error());
    if (data->eof) {
        // Everything before this offset has been handed out; later answers can only be the
        // end again (or bytes of a file that grew meanwhile, which we do not take).
        read_eof_ = true;
        drain_reads();
        return {};
    }
    const std::size_t got = data->bytes.size();
    if (got == 0) return failed("sftp: the server answered a read with no data");
    if (got < pending.length) {
        // A short answer: the rest is asked for again and comes before any later offset.
        send_read(pending.offset + got, pending.length - static_cast<std::uint32_t>(got), true);
    } else {
        read_limit_.on_answer(Clock::now() - pending.sent);
    }
    // The data is the string after the 4-byte length at the start of the body.
    ready_ = std::move(reply->body);
    ready_pos_ = 4;
    ready_end_ = 4 + got;
    return {};
}

Result<std::size_t> SftpFile::read(std::span<std::uint8_t> buffer) {
    if (!error_.empty()) return fail(error_);
    if (!client_) return fail("sftp: the file is closed");
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        if (ready_pos_ == ready_end_) {
            if (read_eof_) break;
            if (auto taken = take_answer(); !taken) {
                // Bytes already copied are handed out; the failure comes with the next call.
                if (filled > 0) break;
                return std::move(taken).take_error();
            }
            continue;
        }
        const std::size_t count = std::min(buffer.size() - filled, ready_end_ - ready_pos_);
        std::memcpy(buffer.data() + filled, ready_.data() + ready_pos_, count);
        ready_pos_ += count;
        filled += count;
    }
    return filled;
}

void SftpFile::expect_size(std::uint64_t size) {
    const std::uint64_t read = std::max<std::uint32_t>(sizes_.read, 1);
    const std::uint64_t left = size > next_read_ ? size - next_read_ : 0;
    read_limit_.start_with(
        static_cast<std::size_t>(std::min<std::uint64_t>((left + read - 1) / read, sftp_max_in_flight)));
}

Result<void> SftpFile::finish_oldest_write() {
    auto reply = writes_.front().reply.get();
    write_limit_.on_answer(Clock::now() - writes_.front().sent);
    writes_.pop_front();
    Result<void> status =
        reply ? decode_status_reply(reply->type, reply->body) : std::move(reply).take_error();
    if (!status) {
        if (write_error_.empty()) write_error_ = status.error();
        if (error_.empty()) error_ = status.error();
    }
    return status;
}

Result<std::size_t> SftpFile::write_from(const SftpSource& source) {
    if (!error_.empty()) return fail(error_);
    if (!client_) return fail("sftp: the file is closed");
    while (writes_.size() >= write_limit_.value()) {
        if (auto done = finish_oldest_write(); !done) return std::move(done).take_error();
    }
    SftpWriteRequest request(handle_, next_write_, sizes_.write);
    const std::span<std::uint8_t> room = request.room();
    std::size_t filled = 0;
    while (filled < room.size()) {
        auto got = source(room.subspan(filled));
        if (!got) return std::move(got).take_error();
        if (*got == 0) break;
        filled += std::min(*got, room.size() - filled);
    }
    if (filled == 0) return std::size_t{0};
    writes_.push_back({client_->send_packet(sftp_fxp_write, request.take(filled)), Clock::now()});
    next_write_ += filled;
    return filled;
}

Result<void> SftpFile::write(std::span<const std::uint8_t> bytes) {
    const SftpSource from_bytes = [&bytes](std::span<std::uint8_t> room) -> Result<std::size_t> {
        const std::size_t count = std::min(room.size(), bytes.size());
        std::memcpy(room.data(), bytes.data(), count);
        bytes = bytes.subspan(count);
        return count;
    };
    while (!bytes.empty()) {
        if (auto sent = write_from(from_bytes); !sent) return std::move(sent).take_error();
    }
    return {};
}

Result<void> SftpFile::flush() {
    while (!writes_.empty()) (void)finish_oldest_write();
    if (!write_error_.empty()) return fail(write_error_);
    return {};
}

Result<void> SftpFile::close() {
    if (!client_) return fail("sftp: the file is closed");
    drain_reads();
    Result<void> written = flush();
    Result<void> closed = status_request(*client_, sftp_fxp_close, encode_handle_request(handle_));
    client_.reset();
    if (!written) return written;
    return closed;
}

Result<std::uint64_t> sftp_read_file(SftpFile& file, const SftpSink& sink, const SftpProgress& progress) {
    std::vector<std::uint8_t> buffer(sftp_piece_requests * file.request_sizes().read);
    std::uint64_t done = 0;
    for (;;) {
        auto got = file.read(buffer);
        if (!got) return std::move(got).take_error();
        if (*got == 0) return done;
        if (auto taken = sink(std::span<const std::uint8_t>(buffer.data(), *got)); !taken) {
            return std::move(taken).take_error();
        }
        done += *got;
        if (progress) progress(done);
    }
}

Result<std::uint64_t> sftp_write_file(SftpFile& file, const SftpSource& source,
                                      const SftpProgress& progress) {
    std::uint64_t done = 0;
    for (;;) {
        auto sent = file.write_from(source);
        if (!sent) return std::move(sent).take_error();
        if (*sent == 0) break;
        done += *sent;
        if (progress) progress(done);
    }
    if (auto flushed = file.flush(); !flushed) return std::move(flushed).take_error();
    return done;
}

}  // namespace quillon
