#pragma once

// The messages of SFTP protocol version 3, apart from the transport: request bodies are
// built with SftpWriter, replies read with SftpReader and the decode_* functions. A body is
// what follows the request id; the client (sftp_client.h) adds length, type and id.
//
// Everything a server sends is checked before it is used: lengths and counts against the
// bytes actually there, so a hostile reply costs at most its own size in memory and ends
// with an error text.

#include "core/byte_buffer.h"
#include "core/result.h"
#include "ssh/sftp_attributes.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Message types.
inline constexpr std::uint8_t sftp_fxp_open = 3;
inline constexpr std::uint8_t sftp_fxp_close = 4;
inline constexpr std::uint8_t sftp_fxp_read = 5;
inline constexpr std::uint8_t sftp_fxp_write = 6;
inline constexpr std::uint8_t sftp_fxp_lstat = 7;
inline constexpr std::uint8_t sftp_fxp_setstat = 9;
inline constexpr std::uint8_t sftp_fxp_opendir = 11;
inline constexpr std::uint8_t sftp_fxp_readdir = 12;
inline constexpr std::uint8_t sftp_fxp_remove = 13;
inline constexpr std::uint8_t sftp_fxp_mkdir = 14;
inline constexpr std::uint8_t sftp_fxp_rmdir = 15;
inline constexpr std::uint8_t sftp_fxp_realpath = 16;
inline constexpr std::uint8_t sftp_fxp_stat = 17;
inline constexpr std::uint8_t sftp_fxp_rename = 18;
inline constexpr std::uint8_t sftp_fxp_readlink = 19;
inline constexpr std::uint8_t sftp_fxp_extended = 200;
inline constexpr std::uint8_t sftp_fxp_extended_reply = 201;
inline constexpr std::uint8_t sftp_fxp_status = 101;
inline constexpr std::uint8_t sftp_fxp_handle = 102;
inline constexpr std::uint8_t sftp_fxp_data = 103;
inline constexpr std::uint8_t sftp_fxp_name = 104;
inline constexpr std::uint8_t sftp_fxp_attrs = 105;

// Status codes.
inline constexpr std::uint32_t sftp_fx_ok = 0;
inline constexpr std::uint32_t sftp_fx_eof = 1;
inline constexpr std::uint32_t sftp_fx_no_such_file = 2;
inline constexpr std::uint32_t sftp_fx_permission_denied = 3;
inline constexpr std::uint32_t sftp_fx_failure = 4;
inline constexpr std::uint32_t sftp_fx_bad_message = 5;
inline constexpr std::uint32_t sftp_fx_no_connection = 6;
inline constexpr std::uint32_t sftp_fx_connection_lost = 7;
inline constexpr std::uint32_t sftp_fx_op_unsupported = 8;

// Flags of an OPEN request.
inline constexpr std::uint32_t sftp_open_read = 0x01;
inline constexpr std::uint32_t sftp_open_write = 0x02;
inline constexpr std::uint32_t sftp_open_append = 0x04;
inline constexpr std::uint32_t sftp_open_create = 0x08;
inline constexpr std::uint32_t sftp_open_truncate = 0x10;
inline constexpr std::uint32_t sftp_open_exclusive = 0x20;

// The extension that renames over an existing file in one step, as rename(2) does (plain
// RENAME of version 3 refuses an existing target).
inline constexpr std::string_view sftp_posix_rename_extension = "posix-rename@openssh.com";
// The extension that tells how large a request and a read the server takes.
inline constexpr std::string_view sftp_limits_extension = "limits@openssh.com";

// The longest request a server takes (OpenSSH's sftp-server ends the session on a longer one),
// counted as the packet's length field does: type, id and body.
inline constexpr std::size_t sftp_max_request = 256 * 1024;

// The longest handle a version 3 server may hand out.
inline constexpr std::size_t sftp_max_handle = 256;

// Builds a request body, big-endian as on the wire.
class SftpWriter {
public:
    SftpWriter& put_u8(std::uint8_t value);
    SftpWriter& put_u32(std::uint32_t value);
    SftpWriter& put_u64(std::uint64_t value);
    // A length-prefixed string of bytes.
    SftpWriter& put_string(std::string_view bytes);
    SftpWriter& put_string(std::span<const std::uint8_t> bytes);
    // The values whose bits are set in `attributes.flags` (names and extended pairs are not
    // part of version 3 attributes and are not sent).
    SftpWriter& put_attrs(const SftpAttributes& attributes);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads a reply body front to back. Every get fails, without moving on, when the bytes it
// needs are not there; strings are views into the body, which must outlive them.
class SftpReader {
public:
    explicit SftpReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    Result<std::uint8_t> get_u8();
    Result<std::uint32_t> get_u32();
    Result<std::uint64_t> get_u64();
    Result<std::string_view> get_string();
    Result<SftpAttributes> get_attrs();

    std::size_t remaining() const { return bytes_.size() - pos_; }

private:
    Result<std::span<const std::uint8_t>> take(std::size_t count);

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// The bytes before a packet's body: its length, type and request id.
inline constexpr std::size_t sftp_packet_head = 9;

// A WRITE request laid out whole, with room for its data: data read straight into `room()`
// goes out without being copied again. The packet's head is left for SftpClient::send_packet.
class SftpWriteRequest {
public:
    SftpWriteRequest(std::string_view handle, std::uint64_t offset, std::size_t capacity);
    // Where the data goes.
    std::span<std::uint8_t> room() { return {bytes_.data() + data_at_, bytes_.size() - data_at_}; }
    // The request with the first `size` bytes of the room as its data (at most all of it).
    ByteBuffer take(std::size_t size);

private:
    ByteBuffer bytes_;
    std::size_t data_at_;
};

// Request bodies.
std::vector<std::uint8_t> encode_path_request(std::string_view path);      // REALPATH, STAT, OPENDIR, ...
std::vector<std::uint8_t> encode_handle_request(std::string_view handle);  // CLOSE, READDIR
std::vector<std::uint8_t> encode_open(std::string_view path, std::uint32_t flags,
                                      const SftpAttributes& attributes = {});
std::vector<std::uint8_t> encode_read(std::string_view handle, std::uint64_t offset, std::uint32_t length);
std::vector<std::uint8_t> encode_mkdir(std::string_view path, const SftpAttributes& attributes = {});
std::vector<std::uint8_t> encode_rename(std::string_view from, std::string_view to);
std::vector<std::uint8_t> encode_setstat(std::string_view path, const SftpAttributes& attributes);
// An EXTENDED request of posix-rename@openssh.com.
std::vector<std::uint8_t> encode_posix_rename(std::string_view from, std::string_view to);

// An EXTENDED request of limits@openssh.com, and its answer: the server's largest packet,
// read and write (0 where it names no limit) and open handles.
std::vector<std::uint8_t> encode_limits_request();
struct SftpLimits {
    std::uint64_t max_packet = 0;
    std::uint64_t max_read = 0;
    std::uint64_t max_write = 0;
    std::uint64_t max_handles = 0;
};
Result<SftpLimits> decode_limits_reply(std::uint8_t type, std::span<const std::uint8_t> body);

// One extension a server names in its VERSION packet, with its data (often a version number).
struct SftpExtension {
    std::string name;
    std::string data;
};

// The extension pairs that follow the version number in a VERSION packet (`bytes` starts after
// the version). A pair cut off by the end of the packet is malformed.
Result<std::vector<SftpExtension>> decode_version_extensions(std::span<const std::uint8_t> bytes);

// A STATUS reply.
struct SftpStatus {
    std::uint32_t code = sftp_fx_ok;
    std::string message;  // the server's text, as sent (may be empty)
};

// One name of a NAME reply: the raw bytes of the file name and long name, and the attributes.
struct SftpName {
    std::string filename;
    std::string longname;
    SftpAttributes attrs;
};

// The bytes of a DATA reply (a view into the reply body), or the end of the file.
struct SftpData {
    bool eof = false;
    std::span<const std::uint8_t> bytes;
};

// The names of a NAME reply, or the end of a folder.
struct SftpNames {
    bool eof = false;
    std::vector<SftpName> names;
};

Result<SftpStatus> decode_status(std::span<const std::uint8_t> body);

// The error text of a status other than OK. The specific codes have fixed texts; for the
// generic failure and codes we do not know the server's own message says more, when it sent one.
std::string sftp_status_text(const SftpStatus& status);

// Each decoder takes a reply's type and body. A STATUS reply other than the one that
// means success gives its error text; a malformed reply or one of another type gives a text
// beginning "sftp: ".
Result<void> decode_status_reply(std::uint8_t type, std::span<const std::uint8_t> body);
Result<std::string> decode_handle_reply(std::uint8_t type, std::span<const std::uint8_t> body);
// `asked` is the length the READ asked for; a server that sends more is refused. The end of
// the file is STATUS EOF.
Result<SftpData> decode_data_reply(std::uint8_t type, std::span<const std::uint8_t> body,
                                   std::uint32_t asked);
// The end of a folder is STATUS EOF.
Result<SftpNames> decode_name_reply(std::uint8_t type, std::span<const std::uint8_t> body);
Result<SftpAttributes> decode_attrs_reply(std::uint8_t type, std::span<const std::uint8_t> body);

}  // namespace quillon
