/*
 * Builds SFTP version 3 request bodies and takes the server's replies apart. SftpWriter appends
 * big-endian integers and length-prefixed strings to a growing byte vector, and the encode_*
 * functions chain its calls into one request body each. SftpReader walks a borrowed span with a
 * position and fails rather than read past its end; get_string and get_attrs put the position back
 * when they fail. Each decode_*_reply checks the reply type first, turns an unwanted STATUS into
 * the server's error text, parses the body with a reader and refuses bytes left over through
 * expect_end. SftpWriteRequest lays out a whole WRITE packet so the data can be filled in place
 * and sent without another copy.
 */
#include "ssh/sftp_wire.h"

#include "core/byte_order.h"
#include "core/text.h"

#include <algorithm>

namespace quillon {

namespace {

// The smallest a NAME entry can be: two empty strings and attributes with no flags.
constexpr std::size_t min_name_entry = 4 + 4 + 4;
// The smallest an extended attribute pair can be: two empty strings.
constexpr std::size_t min_extended_pair = 4 + 4;

// Only the reply types named in error texts get words; any other type shows as its decimal number.
std::string type_text(std::uint8_t type) {
    switch (type) {
        case sftp_fxp_status:
            return "STATUS";
        case sftp_fxp_handle:
            return "HANDLE";
        case sftp_fxp_data:
            return "DATA";
        case sftp_fxp_name:
            return "NAME";
        case sftp_fxp_attrs:
            return "ATTRS";
        default:
            return "type " + std::to_string(type);
    }
}

// Every parse fault of a reply carries this prefix with the reply's type, so the caller's error
// says which reply was bad.
Error malformed(std::uint8_t type, const std::string& why) {
    return fail("sftp: malformed " + type_text(type) + " reply: " + why);
}

Error unexpected(std::uint8_t got, std::uint8_t wanted) {
    return fail("sftp: unexpected " + type_text(got) + " reply where " + type_text(wanted) + " was due");
}

// Bytes after a fully parsed body are a fault, not ignored: 3 extra bytes give "3 bytes too many".
Result<void> expect_end(const SftpReader& reader, std::uint8_t type) {
    if (reader.remaining() == 0) return {};
    return malformed(type, std::to_string(reader.remaining()) + " bytes too many");
}

// The error of a reply that is not of the type the request expects: a failure status, or
// a protocol fault.
Error not_wanted(std::uint8_t type, std::span<const std::uint8_t> body, std::uint8_t wanted) {
    // A reply of another type than a STATUS is a protocol fault; a STATUS is decoded so that the
    // server's own reason becomes the error.
    if (type != sftp_fxp_status) return unexpected(type, wanted);
    auto status = decode_status(body);
    if (!status) return std::move(status).take_error();
    // An OK where a handle, data, names or attributes were due still fails, since the caller would
    // get nothing of what it asked for.
    if (status->code == sftp_fx_ok)
        return fail("sftp: the server answered OK without a " + type_text(wanted));
    return fail(sftp_status_text(*status));
}

// STATUS EOF where a request may meet the end of a file or folder.
Result<bool> is_eof_status(std::span<const std::uint8_t> body) {
    // A malformed status is an error here, not "not EOF", so a broken reply cannot pass as more
    // data.
    auto status = decode_status(body);
    if (!status) return std::move(status).take_error();
    return status->code == sftp_fx_eof;
}

}  // namespace

// Each put returns the writer, so a request body is built in one chained expression.
SftpWriter& SftpWriter::put_u8(std::uint8_t value) {
    bytes_.push_back(value);
    return *this;
}

SftpWriter& SftpWriter::put_u32(std::uint32_t value) {
    append_be32(bytes_, value);
    return *this;
}

SftpWriter& SftpWriter::put_u64(std::uint64_t value) {
    append_be64(bytes_, value);
    return *this;
}

// A string goes out as a 32-bit big-endian length and then its bytes, with no terminator.
SftpWriter& SftpWriter::put_string(std::string_view bytes) {
    put_u32(static_cast<std::uint32_t>(bytes.size()));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

SftpWriter& SftpWriter::put_string(std::span<const std::uint8_t> bytes) {
    put_u32(static_cast<std::uint32_t>(bytes.size()));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

SftpWriter& SftpWriter::put_attrs(const SftpAttributes& attributes) {
    // The extended bit is cleared because no extended pairs are written; the bit without its count
    // would shift every byte the server reads after it.
    const std::uint32_t flags = attributes.flags & ~sftp_attr_extended;
    put_u32(flags);
    // Fields follow in the protocol's order, size, uid and gid, permissions, times, and only those
    // whose bit is set.
    if (flags & sftp_attr_size) put_u64(attributes.size);
    if (flags & sftp_attr_uidgid) put_u32(attributes.uid).put_u32(attributes.gid);
    if (flags & sftp_attr_permissions) put_u32(attributes.permissions);
    if (flags & sftp_attr_acmodtime) put_u32(attributes.atime).put_u32(attributes.mtime);
    return *this;
}

// Fails without moving the position when too few bytes are left; on success the part is a view
// into the reader's bytes, not a copy.
Result<std::span<const std::uint8_t>> SftpReader::take(std::size_t count) {
    if (count > remaining()) {
        return fail("needs " + std::to_string(count) + " bytes, " + std::to_string(remaining()) + " left");
    }
    auto part = bytes_.subspan(pos_, count);
    pos_ += count;
    return part;
}

Result<std::uint8_t> SftpReader::get_u8() {
    auto part = take(1);
    if (!part) return std::move(part).take_error();
    return (*part)[0];
}

Result<std::uint32_t> SftpReader::get_u32() {
    auto part = take(4);
    if (!part) return std::move(part).take_error();
    return load_be32(part->data());
}

Result<std::uint64_t> SftpReader::get_u64() {
    auto part = take(8);
    if (!part) return std::move(part).take_error();
    return load_be64(part->data());
}

Result<std::string_view> SftpReader::get_string() {
    // The start is kept so that a failed string leaves the reader before its length too.
    const std::size_t start = pos_;
    auto length = get_u32();
    if (!length) return std::move(length).take_error();
    auto part = take(*length);
    if (!part) {
        pos_ = start;
        // After the rewind remaining() counts the 4 length bytes as well: with 10 bytes left and a
        // length of 20, the text reads "string of 20 bytes, 6 left".
        return fail("string of " + std::to_string(*length) + " bytes, " + std::to_string(remaining() - 4) +
                    " left");
    }
    // A view into the body: it lasts only as long as the bytes the reader was given.
    return std::string_view(reinterpret_cast<const char*>(part->data()), part->size());
}

Result<SftpAttributes> SftpReader::get_attrs() {
    // Any failure below rewinds to here, so attributes are taken whole or not at all.
    const std::size_t start = pos_;
    auto undo = [&](Error error) -> Result<SftpAttributes> {
        pos_ = start;
        return error;
    };
    SftpAttributes a;
    auto flags = get_u32();
    if (!flags) return undo(std::move(flags).take_error());
    a.flags = *flags;
    // Bits version 3 does not define carry no fields we could skip; they are kept in
    // `flags` and otherwise ignored, as OpenSSH does.
    if (a.has(sftp_attr_size)) {
        auto size = get_u64();
        if (!size) return undo(std::move(size).take_error());
        a.size = *size;
    }
    if (a.has(sftp_attr_uidgid)) {
        auto uid = get_u32();
        if (!uid) return undo(std::move(uid).take_error());
        auto gid = get_u32();
        if (!gid) return undo(std::move(gid).take_error());
        a.uid = *uid;
        a.gid = *gid;
    }
    if (a.has(sftp_attr_permissions)) {
        auto permissions = get_u32();
        if (!permissions) return undo(std::move(permissions).take_error());
        a.permissions = *permissions;
    }
    if (a.has(sftp_attr_acmodtime)) {
        auto atime = get_u32();
        if (!atime) return undo(std::move(atime).take_error());
        auto mtime = get_u32();
        if (!mtime) return undo(std::move(mtime).take_error());
        a.atime = *atime;
        a.mtime = *mtime;
    }
    if (a.has(sftp_attr_extended)) {
        auto count = get_u32();
        if (!count) return undo(std::move(count).take_error());
        // Each pair needs at least 8 bytes, so 100 bytes left allow at most 12 pairs; a larger
        // count fails before any loop over it.
        if (*count > remaining() / min_extended_pair) {
            return undo(fail(std::to_string(*count) + " extended attributes cannot fit in " +
                             std::to_string(remaining()) + " bytes"));
        }
        for (std::uint32_t i = 0; i < *count; ++i) {
            // Extended pairs are only checked for their layout and then dropped; SftpAttributes
            // keeps none of them.
            for (int part = 0; part < 2; ++part) {
                auto text = get_string();
                if (!text) return undo(std::move(text).take_error());
            }
        }
    }
    return a;
}

std::vector<std::uint8_t> encode_path_request(std::string_view path) {
    return SftpWriter().put_string(path).take();
}

std::vector<std::uint8_t> encode_handle_request(std::string_view handle) {
    return SftpWriter().put_string(handle).take();
}

std::vector<std::uint8_t> encode_open(std::string_view path, std::uint32_t flags,
                                      const SftpAttributes& attributes) {
    return SftpWriter().put_string(path).put_u32(flags).put_attrs(attributes).take();
}

// READ body: the handle as a string, the 64-bit offset, then the 32-bit length asked for.
std::vector<std::uint8_t> encode_read(std::string_view handle, std::uint64_t offset, std::uint32_t length) {
    return SftpWriter().put_string(handle).put_u64(offset).put_u32(length).take();
}

SftpWriteRequest::SftpWriteRequest(std::string_view handle, std::uint64_t offset, std::size_t capacity) {
    // The whole packet is reserved up front, so the appends and the resize below do not
    // reallocate.
    bytes_.reserve(sftp_packet_head + 4 + handle.size() + 8 + 4 + capacity);
    // The first sftp_packet_head bytes stay zero; the client fills in the length, type and id when
    // it sends.
    bytes_.resize(sftp_packet_head);
    append_be32(bytes_, static_cast<std::uint32_t>(handle.size()));
    bytes_.insert(bytes_.end(), handle.begin(), handle.end());
    append_be64(bytes_, offset);
    // A placeholder for the data length, patched by take once the real size is known.
    append_be32(bytes_, 0);  // the data's length, set by take
    data_at_ = bytes_.size();
    // The data room is zero-filled capacity bytes that a source writes into directly through
    // room().
    bytes_.resize(data_at_ + capacity);
}

ByteBuffer SftpWriteRequest::take(std::size_t size) {
    // The size is capped to the room: with a capacity of 32768, take(40000) sends 32768 bytes.
    size = std::min(size, bytes_.size() - data_at_);
    bytes_.resize(data_at_ + size);
    // The data length sits in the 4 bytes just before the data.
    store_be32(bytes_.data() + data_at_ - 4, static_cast<std::uint32_t>(size));
    return std::move(bytes_);
}

std::vector<std::uint8_t> encode_mkdir(std::string_view path, const SftpAttributes& attributes) {
    return SftpWriter().put_string(path).put_attrs(attributes).take();
}

std::vector<std::uint8_t> encode_rename(std::string_view from, std::string_view to) {
    return SftpWriter().put_string(from).put_string(to).take();
}

std::vector<std::uint8_t> encode_setstat(std::string_view path, const SftpAttributes& attributes) {
    return SftpWriter().put_string(path).put_attrs(attributes).take();
}

std::vector<std::uint8_t> encode_posix_rename(std::string_view from, std::string_view to) {
    // posix-rename goes as an EXTENDED request whose first string is the extension's name.
    return SftpWriter().put_string(sftp_posix_rename_extension).put_string(from).put_string(to).take();
}

std::vector<std::uint8_t> encode_limits_request() {
    return SftpWriter().put_string(sftp_limits_extension).take();
}

Result<SftpLimits> decode_limits_reply(std::uint8_t type, std::span<const std::uint8_t> body) {
    // A STATUS answer carries no limits: a failing one reports its own text, and an OK fails too.
    if (type == sftp_fxp_status) {
        auto status = decode_status_reply(type, body);
        if (!status) return std::move(status).take_error();
        return fail("sftp: the server answered the limits request with no limits");
    }
    if (type != sftp_fxp_extended_reply) return fail("sftp: unexpected answer to the limits request");
    SftpReader reader(body);
    SftpLimits limits;
    for (std::uint64_t* field :
         {&limits.max_packet, &limits.max_read, &limits.max_write, &limits.max_handles}) {
        auto value = reader.get_u64();
        if (!value) return fail("sftp: malformed limits answer: " + value.error());
        *field = *value;
    }
    return limits;
}

Result<std::vector<SftpExtension>> decode_version_extensions(std::span<const std::uint8_t> bytes) {
    SftpReader reader(bytes);
    std::vector<SftpExtension> extensions;
    // Name and data strings come in pairs up to the end of the bytes; a pair cut short fails the
    // whole packet.
    while (reader.remaining() > 0) {
        auto name = reader.get_string();
        if (!name) return fail("sftp: malformed VERSION packet: " + name.error());
        auto data = reader.get_string();
        if (!data) return fail("sftp: malformed VERSION packet: " + data.error());
        // The strings are copied, since the reader's views point into the packet bytes.
        extensions.push_back(SftpExtension{std::string(*name), std::string(*data)});
    }
    return extensions;
}

Result<SftpStatus> decode_status(std::span<const std::uint8_t> body) {
    SftpReader reader(body);
    auto code = reader.get_u32();
    if (!code) return malformed(sftp_fxp_status, code.error());
    SftpStatus status{*code, {}};
    // Servers of versions before 3 send the code alone; the message and its language tag
    // come as a pair.
    if (reader.remaining() > 0) {
        auto message = reader.get_string();
        if (!message) return malformed(sftp_fxp_status, message.error());
        auto language = reader.get_string();
        if (!language) return malformed(sftp_fxp_status, language.error());
        // The language tag is read only to step over it.
        status.message = std::string(*message);
    }
    if (auto end = expect_end(reader, sftp_fxp_status); !end) return std::move(end).take_error();
    return status;
}

std::string sftp_status_text(const SftpStatus& status) {
    // Well-known codes get fixed texts whatever message the server sent; the others use the
    // server's message, made valid UTF-8 and trimmed.
    switch (status.code) {
        case sftp_fx_ok:
            return "Success";
        case sftp_fx_eof:
            return "End of file";
        case sftp_fx_no_such_file:
            return "No such file or directory";
        case sftp_fx_permission_denied:
            return "Permission denied";
        case sftp_fx_bad_message:
            return "Bad message";
        case sftp_fx_no_connection:
            return "No connection";
        case sftp_fx_connection_lost:
            return "Connection lost";
        case sftp_fx_op_unsupported:
            return "Operation unsupported";
        default:
            break;
    }
    std::string message = trim_unicode_space(utf8_lossy(status.message));
    if (!message.empty()) return message;
    // The failure code gets "Failure" only when the server's message is empty.
    if (status.code == sftp_fx_failure) return "Failure";
    return "unknown status " + std::to_string(status.code);
}

Result<void> decode_status_reply(std::uint8_t type, std::span<const std::uint8_t> body) {
    if (type != sftp_fxp_status) return unexpected(type, sftp_fxp_status);
    auto status = decode_status(body);
    if (!status) return std::move(status).take_error();
    // Every code other than OK fails, EOF included; callers that expect an end use is_eof_status
    // through the data and name decoders.
    if (status->code != sftp_fx_ok) return fail(sftp_status_text(*status));
    return {};
}

Result<std::string> decode_handle_reply(std::uint8_t type, std::span<const std::uint8_t> body) {
    // A reply of the wrong type goes to not_wanted, which yields the server's status text or a
    // protocol fault.
    if (type != sftp_fxp_handle) return not_wanted(type, body, sftp_fxp_handle);
    SftpReader reader(body);
    auto handle = reader.get_string();
    if (!handle) return malformed(type, handle.error());
    // A handle longer than sftp_max_handle is refused as malformed.
    if (handle->size() > sftp_max_handle) {
        return malformed(type, "handle of " + std::to_string(handle->size()) + " bytes");
    }
    if (auto end = expect_end(reader, type); !end) return std::move(end).take_error();
    return std::string(*handle);
}

Result<SftpData> decode_data_reply(std::uint8_t type, std::span<const std::uint8_t> body,
                                   std::uint32_t asked) {
    // Only an EOF status is an answer here; any other status falls through to not_wanted, which
    // decodes it again for its text.
    if (type == sftp_fxp_status) {
        auto eof = is_eof_status(body);
        if (!eof) return std::move(eof).take_error();
        if (*eof) return SftpData{true, {}};
    }
    if (type != sftp_fxp_data) return not_wanted(type, body, sftp_fxp_data);
    SftpReader reader(body);
    auto data = reader.get_string();
    if (!data) return malformed(type, data.error());
    // More bytes than were asked for is a fault; fewer are allowed, and the caller asks for the
    // rest again.
    if (data->size() > asked) {
        return malformed(
            type, std::to_string(data->size()) + " bytes where " + std::to_string(asked) + " were asked for");
    }
    if (auto end = expect_end(reader, type); !end) return std::move(end).take_error();
    // The bytes stay in `body`, 4 bytes in after the string's length, so the result is valid only
    // while the body lives.
    return SftpData{false, body.subspan(4, data->size())};
}

Result<SftpNames> decode_name_reply(std::uint8_t type, std::span<const std::uint8_t> body) {
    if (type == sftp_fxp_status) {
        auto eof = is_eof_status(body);
        if (!eof) return std::move(eof).take_error();
        if (*eof) return SftpNames{true, {}};
    }
    if (type != sftp_fxp_name) return not_wanted(type, body, sftp_fxp_name);
    SftpReader reader(body);
    auto count = reader.get_u32();
    if (!count) return malformed(type, count.error());
    // Checked before anything is allocated for the entries.
    if (*count > reader.remaining() / min_name_entry) {
        return malformed(type, std::to_string(*count) + " names cannot fit in " +
                                   std::to_string(reader.remaining()) + " bytes");
    }
    SftpNames names;
    names.names.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto filename = reader.get_string();
        if (!filename) return malformed(type, filename.error());
        auto longname = reader.get_string();
        if (!longname) return malformed(type, longname.error());
        auto attrs = reader.get_attrs();
        if (!attrs) return malformed(type, attrs.error());
        // Both names are copied out of the body, so the entries outlive the reply.
        names.names.push_back(SftpName{std::string(*filename), std::string(*longname), std::move(*attrs)});
    }
    if (auto end = expect_end(reader, type); !end) return std::move(end).take_error();
    return names;
}

Result<SftpAttributes> decode_attrs_reply(std::uint8_t type, std::span<const std::uint8_t> body) {
    if (type != sftp_fxp_attrs) return not_wanted(type, body, sftp_fxp_attrs);
    SftpReader reader(body);
    auto attrs = reader.get_attrs();
    if (!attrs) return malformed(type, attrs.error());
    if (auto end = expect_end(reader, type); !end) return std::move(end).take_error();
    // The attributes are the whole body; any byte after them fails through expect_end above.
    return std::move(*attrs);
}

}  // namespace quillon
