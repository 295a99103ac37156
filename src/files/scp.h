#pragma once

// Both sides of the SCP protocol that we speak for single files: the receiving side of a
// download from `scp -f` and the sending side of an upload to `scp -t`. Everything here runs
// on an ScpStream, so the protocol can be exercised without a server.

#include "core/result.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quillon {

// Every transfer reads and writes file data in pieces of at most this many bytes.
inline constexpr std::size_t CHUNK_SIZE = 262144;
// A line from the peer may hold this many bytes; the byte after them ends it.
inline constexpr std::size_t scp_line_limit = 65536;

// The byte stream of an exec channel: standard output in, standard input out.
class ScpStream {
public:
    virtual ~ScpStream() = default;
    // Waits for up to `buffer.size()` bytes; fewer only at the end of the stream; 0 there.
    virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
    virtual Result<void> write(std::span<const std::uint8_t> bytes) = 0;
    // End of file on our side of the stream.
    virtual Result<void> send_eof() = 0;
};

class SshChannel;

// The standard output and input of an exec channel as one ScpStream; standard error is
// skipped, and end of file or the channel's close end the stream.
class SshChannelStream : public ScpStream {
public:
    explicit SshChannelStream(SshChannel& channel) : channel_(channel) {}
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
    Result<void> write(std::span<const std::uint8_t> bytes) override;
    Result<void> send_eof() override;

private:
    SshChannel& channel_;
    std::vector<std::uint8_t> pending_;  // the data message now being read
    std::size_t position_ = 0;
    bool ended_ = false;
};

// One line without its line feed, decoded as UTF-8 with replacement. The stream ending
// first fails with "scp: unexpected end of file".
Result<std::string> scp_read_line(ScpStream& stream);

// Success on 0x00; any other byte is followed by the peer's message: "scp: " + it, trimmed.
Result<void> scp_read_ack(ScpStream& stream);

// The size of a "C" record (without its "C"): the second of its space-separated pieces,
// an unsigned decimal with an optional "+". Else "scp: bad header " + record.
Result<std::uint64_t> scp_record_size(const std::string& record);

// "C0644 " + size + " " + name + "\n": every file is announced with mode 0644.
std::string scp_file_record(std::uint64_t size, const std::string& name);

// The name an upload announces: the text after the last "/" of the remote path. A path
// ending in "/" has none ("bad path " + remote); a line feed cannot be carried by the
// protocol ("scp: invalid file name " + name).
Result<std::string> scp_upload_name(const std::string& remote);

// Takes file data in order; fails with the local error's text.
using ScpSink = std::function<Result<void>(std::span<const std::uint8_t>)>;
// Fills the buffer with the next local file bytes; 0 at the end of the file.
using ScpSource = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;
// Called after every chunk with the bytes moved so far and the size the transfer announced.
using ScpProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The receiving side: reads one file from `scp -f` into `sink`.
Result<void> scp_download(ScpStream& stream, const ScpSink& sink, const ScpProgress& progress = {});

// The sending side: announces `name` with `size` bytes to `scp -t` and sends exactly that
// many bytes from `source`; ends our side of the stream when the peer has confirmed them.
Result<void> scp_upload(ScpStream& stream, const std::string& name, std::uint64_t size,
                        const ScpSource& source, const ScpProgress& progress = {});

}  // namespace quillon
