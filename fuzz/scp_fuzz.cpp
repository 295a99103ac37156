// Plays arbitrary bytes as the peer of both SCP sides (`scp -f` for a download, `scp -t` for
// an upload), read in pieces of a size the input picks, and feeds them to the header and line
// readers. Besides crashes and undefined behaviour it checks what a transfer relies on: a
// download that succeeds wrote exactly the announced size, an upload sends exactly its record,
// its bytes and one acknowledgement, lines stay bounded UTF-8, and a record we write reads
// back to the size it announced.

#include "core/text.h"
#include "files/scp.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

using namespace quillon;

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "scp_fuzz: %s\n", what);
    std::abort();
}

template <class T>
void check_error(const Result<T>& result) {
    if (!result)
        require(!result.error().empty() && is_valid_utf8(result.error()), "error text empty or not UTF-8");
}

// The peer's bytes in pieces of at most `piece` bytes; what we write is recorded.
class FuzzStream : public ScpStream {
public:
    FuzzStream(std::string_view input, std::size_t piece) : input_(input), piece_(piece) {}
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        const std::size_t count = std::min({buffer.size(), input_.size() - position_, piece_});
        std::memcpy(buffer.data(), input_.data() + position_, count);
        position_ += count;
        return count;
    }
    Result<void> write(std::span<const std::uint8_t> bytes) override {
        sent.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return {};
    }
    Result<void> send_eof() override {
        ++eofs;
        return {};
    }
    std::size_t consumed() const { return position_; }

    std::string sent;
    int eofs = 0;

private:
    std::string_view input_;
    std::size_t position_ = 0;
    std::size_t piece_;
};

void fuzz_download(std::string_view peer, std::size_t piece) {
    FuzzStream stream(peer, piece);
    std::uint64_t written = 0;
    std::uint64_t announced = 0;
    std::uint64_t last_done = 0;
    const ScpSink sink = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
        require(!bytes.empty() && bytes.size() <= CHUNK_SIZE, "sink got an empty or oversized piece");
        written += bytes.size();
        return {};
    };
    const ScpProgress progress = [&](std::uint64_t done, std::uint64_t total) {
        require(done > last_done && done <= total, "progress not increasing within the total");
        last_done = done;
        announced = total;
    };
    auto result = scp_download(stream, sink, progress);
    check_error(result);
    require(written <= peer.size(), "wrote more than the peer sent");
    require(stream.sent.find_first_not_of('\0') == std::string::npos && stream.sent.size() <= 3,
            "download sent something other than its three acknowledgements");
    if (result) {
        require(written == announced, "download wrote not the announced size");
        require(stream.sent.size() == 3, "successful download without its acknowledgements");
    }
}

void fuzz_upload(std::string_view peer, std::size_t piece, std::uint64_t size) {
    FuzzStream stream(peer, piece);
    std::uint64_t given = 0;
    const ScpSource source = [&](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
        require(!buffer.empty() && buffer.size() <= CHUNK_SIZE,
                "source asked for an empty or oversized piece");
        std::memset(buffer.data(), 'x', buffer.size());
        given += buffer.size();
        return buffer.size();
    };
    const std::string name = "name with spaces";
    auto result = scp_upload(stream, name, size, source);
    check_error(result);
    require(given <= size, "read more than the file's size");
    const std::string record = scp_file_record(size, name);
    require(stream.sent.size() <= record.size() + size + 1, "upload sent more than record, data and ack");
    if (result) {
        require(stream.sent == record + std::string(size, 'x') + std::string(1, '\0'),
                "upload sent the wrong bytes");
        require(stream.eofs == 1, "upload did not end its side once");
    }
}

void fuzz_lines(std::string_view peer) {
    FuzzStream stream(peer, peer.size() + 1);
    for (int i = 0; i < 4; ++i) {
        auto line = scp_read_line(stream);
        check_error(line);
        if (!line) break;
        require(is_valid_utf8(*line), "line not UTF-8");
        // Every byte of the line may turn into a three-byte replacement character.
        require(line->size() <= 3 * (scp_line_limit + 1), "line over its limit");
        require(line->find('\n') == std::string::npos, "line holds a line feed");
    }
    FuzzStream acks(peer, 7);
    for (int i = 0; i < 4; ++i) {
        auto ack = scp_read_ack(acks);
        check_error(ack);
        if (!ack) break;
    }
}

void fuzz_record(const std::string& text) {
    auto size = scp_record_size(text);
    check_error(size);
    auto name = scp_upload_name(text);
    check_error(name);
    if (name) {
        require(
            !name->empty() && name->find('/') == std::string::npos && name->find('\n') == std::string::npos,
            "upload name empty or holding a slash or line feed");
        const std::uint64_t announced = size ? *size : text.size();
        std::string record = scp_file_record(announced, *name);
        // What the peer reads: the record without its letter and its line feed.
        record = record.substr(1, record.size() - 2);
        auto back = scp_record_size(record);
        require(back && *back == announced, "record does not read back to its size");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // Byte 0: read piece size; bytes 1-2: the upload's size; the rest: the peer's bytes.
    const std::size_t piece = 1 + data[0] % 64 * (data[0] & 0x80 ? 4096 : 1);
    const std::uint64_t upload_size = static_cast<std::uint64_t>(data[1]) << 8 | data[2];
    const std::string_view peer(reinterpret_cast<const char*>(data) + 3, size - 3);
    fuzz_download(peer, piece);
    fuzz_upload(peer, piece, upload_size % 600000);
    fuzz_lines(peer);
    // Records reach the size reader as the line reader decoded them.
    fuzz_record(utf8_lossy(peer));
    return 0;
}
