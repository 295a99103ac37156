/*
 * Checks the SFTP wire codec against bytes built by hand, so a fault shared by the encoder and the
 * decoder cannot hide. Reply decoders for STATUS, HANDLE, DATA, NAME, ATTRS, VERSION extensions
 * and the limits answer each get well-formed bodies and hostile ones. check_errors compares every
 * error text exactly. Request encoders are compared byte for byte, and a SftpWriter to SftpReader
 * round trip and a write request filled in place cover the rest of the framing. The InFlightLimit
 * tests trace how many requests may be outstanding: slow start to a base, growth gated by round
 * trips, and caps that scale with the request size.
 */
#include "files/ls_parse.h"
#include "ssh/sftp_ops.h"
#include "ssh/sftp_wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace quillon;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Wire pieces written out by hand, independent of SftpWriter.
Bytes u32(std::uint32_t v) {
    // Big-endian, most significant byte first, so u32(0x1a) is 00 00 00 1a; every integer in these
    // bodies uses this order.
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
// High 32 bits first, so u64(0x100000002) is 00 00 00 01 00 00 00 02; this is how the tests show
// that sizes above 4 GiB keep their upper word.
Bytes u64(std::uint64_t v) {
    Bytes out = u32(std::uint32_t(v >> 32));
    const Bytes low = u32(std::uint32_t(v));
    out.insert(out.end(), low.begin(), low.end());
    return out;
}
// A length-prefixed string: a four-byte count, then the bytes with no terminator. str("h") is five
// bytes and str("") is four zero bytes.
Bytes str(const std::string& s) {
    Bytes out = u32(std::uint32_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    return out;
}
// Bytes with no length prefix, used where a body's announced length must disagree with what
// actually follows.
Bytes raw(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A STATUS body is a code, a message string and a language string; the defaults give an empty
// message and the tag "en".
Bytes status(std::uint32_t code, const std::string& message = "", const std::string& language = "en") {
    return cat({u32(code), str(message), str(language)});
}

// Attributes with every field: size above 4 GiB, ids, a regular file's mode, times.
const Bytes full_attrs = cat({u32(0x0000000f), u64(0x100000002ull), u32(1000), u32(100), u32(0100644),
                              u32(1700000000), u32(1700000001)});

// One table row: the packet type and body handed to the decoder, and either the exact error text
// expected or nothing when decoding must succeed.
struct ReplyCase {
    std::string what;
    std::uint8_t type;
    Bytes body;
    std::optional<std::string> error;  // nothing: decodes
};

// Runs every case through decode and requires success exactly when no error is expected. On an
// unexpected failure the decoder's own text is printed.
template <class Decode>
void check_errors(const std::vector<ReplyCase>& cases, Decode decode) {
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = decode(c.type, c.body);
        // ASSERT ends the loop at the first mismatch, so the error() read below is only reached on
        // a result that failed.
        ASSERT_EQ(result.ok(), !c.error.has_value()) << (result ? "" : result.error());
        if (c.error) {
            EXPECT_EQ(result.error(), *c.error);
        }
    }
}

}  // namespace

// Code 0 succeeds, with or without a message and language. Codes 2, 5 and 8 give fixed texts
// whatever the server says. Code 4 and unknown codes prefer the server's message, trimmed of
// surrounding whitespace, and fall back to "Failure" or "unknown status N". Once a message is
// present the language tag is required: str("x") followed by nothing fails with 0 left.
TEST(SftpWire, StatusRepliesBecomeErrorTexts) {
    check_errors(
        {
            {"OK", sftp_fxp_status, status(0, "Success"), std::nullopt},
            {"OK without message (before version 3)", sftp_fxp_status, u32(0), std::nullopt},
            {"end of file", sftp_fxp_status, status(1, "End of file"), "End of file"},
            {"missing file: fixed text, not the server's", sftp_fxp_status, status(2, "No such file"),
             "No such file or directory"},
            {"code alone", sftp_fxp_status, u32(2), "No such file or directory"},
            {"permission", sftp_fxp_status, status(3, "Permission denied"), "Permission denied"},
            {"failure says what the server says", sftp_fxp_status, status(4, "  Directory not empty\n"),
             "Directory not empty"},
            {"failure without message", sftp_fxp_status, status(4, ""), "Failure"},
            {"bad message", sftp_fxp_status, status(5), "Bad message"},
            {"unsupported", sftp_fxp_status, status(8), "Operation unsupported"},
            {"unknown code with message", sftp_fxp_status, status(42, "quota exceeded"), "quota exceeded"},
            {"unknown code without message", sftp_fxp_status, status(42), "unknown status 42"},
            {"message not UTF-8", sftp_fxp_status, status(4, "bad \xff name"), "bad \xef\xbf\xbd name"},
            {"code cut short", sftp_fxp_status, Bytes{0, 0, 2},
             "sftp: malformed STATUS reply: needs 4 bytes, 3 left"},
            {"message longer than the packet", sftp_fxp_status, cat({u32(2), u32(100), raw("short")}),
             "sftp: malformed STATUS reply: string of 100 bytes, 5 left"},
            {"message without language tag", sftp_fxp_status, cat({u32(2), str("x")}),
             "sftp: malformed STATUS reply: needs 4 bytes, 0 left"},
            {"bytes after the language tag", sftp_fxp_status, cat({status(0), Bytes{7}}),
             "sftp: malformed STATUS reply: 1 bytes too many"},
            {"a handle where a status is due", sftp_fxp_handle, str("h"),
             "sftp: unexpected HANDLE reply where STATUS was due"},
            {"unknown type", 200, Bytes{}, "sftp: unexpected type 200 reply where STATUS was due"},
        },
        [](std::uint8_t type, const Bytes& body) { return decode_status_reply(type, body); });
}

TEST(SftpWire, HandleReplies) {
    // The handle contains a zero byte, so it must be kept by its length and not cut at the first
    // zero.
    auto handle = decode_handle_reply(sftp_fxp_handle, str(std::string("\0\1h", 3)));
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(*handle, std::string("\0\1h", 3));

    // Handles of up to 256 bytes are accepted and 257 are refused. An OK status is an error here
    // because a HANDLE was due. Failure statuses give the same texts as decode_status_reply.
    check_errors(
        {
            {"longest handle", sftp_fxp_handle, str(std::string(256, 'h')), std::nullopt},
            {"handle too long", sftp_fxp_handle, str(std::string(257, 'h')),
             "sftp: malformed HANDLE reply: handle of 257 bytes"},
            {"length of 4 GiB", sftp_fxp_handle, cat({u32(0xffffffff), raw("h")}),
             "sftp: malformed HANDLE reply: string of 4294967295 bytes, 1 left"},
            {"empty body", sftp_fxp_handle, Bytes{}, "sftp: malformed HANDLE reply: needs 4 bytes, 0 left"},
            {"trailing bytes", sftp_fxp_handle, cat({str("h"), Bytes{0}}),
             "sftp: malformed HANDLE reply: 1 bytes too many"},
            {"failure status", sftp_fxp_status, status(2, "No such file"), "No such file or directory"},
            {"OK status", sftp_fxp_status, status(0), "sftp: the server answered OK without a HANDLE"},
            {"malformed status", sftp_fxp_status, Bytes{1},
             "sftp: malformed STATUS reply: needs 4 bytes, 1 left"},
            {"data instead", sftp_fxp_data, str("x"), "sftp: unexpected DATA reply where HANDLE was due"},
        },
        [](std::uint8_t type, const Bytes& body) { return decode_handle_reply(type, body); });
}

TEST(SftpWire, DataReplies) {
    const Bytes body = str("hello");
    // The third argument is how many bytes were asked for. Five bytes against 10 is a short read,
    // not an error, and eof stays false.
    auto data = decode_data_reply(sftp_fxp_data, body, 10);
    ASSERT_TRUE(data) << data.error();
    EXPECT_FALSE(data->eof);
    EXPECT_EQ(std::string(data->bytes.begin(), data->bytes.end()), "hello");

    // End of file arrives as STATUS code 1 and becomes a success with eof set and no bytes, so
    // callers stop reading without handling an error.
    auto eof = decode_data_reply(sftp_fxp_status, status(1), 10);
    ASSERT_TRUE(eof) << eof.error();
    EXPECT_TRUE(eof->eof);
    EXPECT_TRUE(eof->bytes.empty());

    // Exactly 10 bytes pass and 11 fail against the same limit. A DATA reply of zero bytes still
    // decodes.
    check_errors(
        {
            {"exactly what was asked", sftp_fxp_data, str("0123456789"), std::nullopt},
            {"empty data (the reader refuses it, the decoder does not)", sftp_fxp_data, str(""),
             std::nullopt},
            {"more than was asked", sftp_fxp_data, str("0123456789A"),
             "sftp: malformed DATA reply: 11 bytes where 10 were asked for"},
            {"length beyond the packet", sftp_fxp_data, cat({u32(32768), raw("abc")}),
             "sftp: malformed DATA reply: string of 32768 bytes, 3 left"},
            {"trailing bytes", sftp_fxp_data, cat({str("ab"), Bytes{0}}),
             "sftp: malformed DATA reply: 1 bytes too many"},
            {"permission", sftp_fxp_status, status(3), "Permission denied"},
            {"name instead", sftp_fxp_name, u32(0), "sftp: unexpected NAME reply where DATA was due"},
        },
        [](std::uint8_t type, const Bytes& body) { return decode_data_reply(type, body, 10); });
}

TEST(SftpWire, NameRepliesWithTheirAttributes) {
    // Three names follow the count. Each is a filename, a longname, then attributes whose flags
    // word decides which fields follow. The link's flags 0x80000004 mean permissions plus
    // extended, so after its mode come a pair count of 2 and four strings, which the decoder reads
    // past.
    const Bytes body = cat({u32(3),
                            // a file with every attribute
                            str("notes.txt"), str("-rw-r--r-- 1 u g 4294967298 Nov 14 notes.txt"), full_attrs,
                            // a link with permissions only, plus two extended pairs that are skipped
                            str("to dir"), str(""), u32(0x80000004), u32(0120777), u32(2), str("a"), str("1"),
                            str("b"), str("2"),
                            // no attributes at all, name not UTF-8
                            str("bad\xffname"), str(""), u32(0)});
    auto names = decode_name_reply(sftp_fxp_name, body);
    ASSERT_TRUE(names) << names.error();
    ASSERT_FALSE(names->eof);
    // The eof flag is false because only a STATUS end of file sets it.
    ASSERT_EQ(names->names.size(), 3u);

    const SftpName& file = names->names[0];
    EXPECT_EQ(file.filename, "notes.txt");
    EXPECT_EQ(file.longname, "-rw-r--r-- 1 u g 4294967298 Nov 14 notes.txt");
    EXPECT_EQ(file.attrs.size, 0x100000002ull);
    EXPECT_EQ(file.attrs.uid, 1000u);
    EXPECT_EQ(file.attrs.gid, 100u);
    EXPECT_EQ(file.attrs.permissions, 0100644u);
    EXPECT_EQ(file.attrs.atime, 1700000000u);
    EXPECT_EQ(file.attrs.mtime, 1700000001u);

    // What the listing makes of them.
    std::vector<DirEntry> entries;
    // entry_from_sftp turns each name and its attributes into a listing row. Missing fields come
    // out as zero size and mtime, "0" for uid and gid, and "---------" for permissions. The kind
    // comes from the mode: 0120777 gives "link", and a missing mode gives "file".
    for (const SftpName& n : names->names) entries.push_back(*entry_from_sftp(n.filename, n.attrs));
    // Row fields in order are name, kind, size, mtime, permission string, uid and gid as text. The
    // 0xff byte in the third name comes back as the three bytes written here.
    const std::vector<DirEntry> expected = {
        {"notes.txt", "file", 0x100000002ull, 1700000001, "rw-r--r--", "1000", "100"},
        {"to dir", "link", 0, 0, "rwxrwxrwx", "0", "0"},
        {"bad\xef\xbf\xbdname", "file", 0, 0, "---------", "0", "0"},
    };
    EXPECT_EQ(entries, expected);

    auto end = decode_name_reply(sftp_fxp_status, status(1, "End of file"));
    ASSERT_TRUE(end) << end.error();
    EXPECT_TRUE(end->eof);

    // A NAME with a count of zero is an empty batch, kept distinct from the end of the listing.
    auto none = decode_name_reply(sftp_fxp_name, u32(0));
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->eof);
    EXPECT_TRUE(none->names.empty());
}

// Every announced count or length is checked against the bytes left before anything is read or
// reserved. For example, 0xffffffff names fail at once against the 14 bytes that follow, as do
// 0x10000000 extended pairs against the 5 bytes of str("k").
TEST(SftpWire, HostileNameRepliesFailBeforeAllocating) {
    // The smallest name: str("a") and str("b") at five bytes each plus a zero flags word, 14 bytes
    // in all.
    const Bytes one = cat({str("a"), str("b"), u32(0)});
    // With a count of 2, the count check alone does not fail. The second filename str("abcdefgh")
    // is read, and its longname then finds no length left, so the error comes from the string
    // read.
    check_errors(
        {
            {"count of 4 billion in a small packet", sftp_fxp_name, cat({u32(0xffffffff), one}),
             "sftp: malformed NAME reply: 4294967295 names cannot fit in 14 bytes"},
            {"more names announced than sent", sftp_fxp_name, cat({u32(2), one, str("abcdefgh")}),
             "sftp: malformed NAME reply: needs 4 bytes, 0 left"},
            {"name longer than the packet", sftp_fxp_name, cat({u32(1), u32(0x7fffffff), raw("abcdefgh")}),
             "sftp: malformed NAME reply: string of 2147483647 bytes, 8 left"},
            {"attributes announce a size that is not there", sftp_fxp_name,
             cat({u32(1), str("a"), str("b"), u32(sftp_attr_size), u32(7)}),
             "sftp: malformed NAME reply: needs 8 bytes, 4 left"},
            {"extended pairs that cannot fit", sftp_fxp_name,
             cat({u32(1), str("a"), str("b"), u32(sftp_attr_extended), u32(0x10000000), str("k")}),
             "sftp: malformed NAME reply: 268435456 extended attributes cannot fit in 5 bytes"},
            {"extended pair cut in half", sftp_fxp_name,
             cat({u32(1), str("a"), str("b"), u32(sftp_attr_extended), u32(1), str("k"), u32(9)}),
             "sftp: malformed NAME reply: string of 9 bytes, 0 left"},
            {"trailing bytes", sftp_fxp_name, cat({u32(1), one, Bytes{1, 2}}),
             "sftp: malformed NAME reply: 2 bytes too many"},
            {"no count", sftp_fxp_name, Bytes{0, 0}, "sftp: malformed NAME reply: needs 4 bytes, 2 left"},
            {"failure status", sftp_fxp_status, status(3), "Permission denied"},
            {"status OK", sftp_fxp_status, status(0), "sftp: the server answered OK without a NAME"},
            {"attrs instead", sftp_fxp_attrs, u32(0), "sftp: unexpected ATTRS reply where NAME was due"},
        },
        [](std::uint8_t type, const Bytes& body) { return decode_name_reply(type, body); });
}

TEST(SftpWire, AttrsReplies) {
    // full_attrs sets flag bits 0xf, so size, ids, mode and both times are all read back.
    auto full = decode_attrs_reply(sftp_fxp_attrs, full_attrs);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->flags, 0x0000000fu);
    EXPECT_EQ(full->size, 0x100000002ull);
    EXPECT_EQ(full->permissions, 0100644u);

    // Bits version 3 does not define are kept but carry nothing.
    auto unknown_bits = decode_attrs_reply(sftp_fxp_attrs, cat({u32(0x00000044), u32(040755)}));
    ASSERT_TRUE(unknown_bits) << unknown_bits.error();
    EXPECT_TRUE(unknown_bits->has(sftp_attr_permissions));
    EXPECT_FALSE(unknown_bits->has(sftp_attr_size));
    EXPECT_EQ(unknown_bits->permissions, 040755u);

    // A flags word of 0 is a valid empty attribute set. The times bit needs both atime and mtime,
    // so a single word after it fails with 0 left.
    check_errors(
        {
            {"no flags", sftp_fxp_attrs, u32(0), std::nullopt},
            {"empty", sftp_fxp_attrs, Bytes{}, "sftp: malformed ATTRS reply: needs 4 bytes, 0 left"},
            {"times cut short", sftp_fxp_attrs, cat({u32(sftp_attr_acmodtime), u32(1)}),
             "sftp: malformed ATTRS reply: needs 4 bytes, 0 left"},
            {"trailing bytes", sftp_fxp_attrs, cat({full_attrs, Bytes{0}}),
             "sftp: malformed ATTRS reply: 1 bytes too many"},
            {"missing file", sftp_fxp_status, status(2, "No such file"), "No such file or directory"},
            {"handle instead", sftp_fxp_handle, str("h"),
             "sftp: unexpected HANDLE reply where ATTRS was due"},
        },
        [](std::uint8_t type, const Bytes& body) { return decode_attrs_reply(type, body); });
}

// The encode_* functions build request bodies without the packet head, so each is compared with
// hand-built bytes.
TEST(SftpWire, RequestBodies) {
    SftpAttributes mode;
    mode.flags = sftp_attr_permissions | sftp_attr_extended;  // extended pairs are never sent
    mode.permissions = 0644;
    struct Case {
        std::string what;
        Bytes encoded, expected;
    };
    // Absent attributes go out as a lone zero flags word, as for open and mkdir. The write, create
    // and truncate flags together make 0x1a. With the mode set, the flags drop to 4 and only the
    // mode follows, so the extended bit is cleared on the way out.
    const std::vector<Case> cases = {
        {"path", encode_path_request("/a b"), str("/a b")},
        {"read", encode_read("h", 0x0102030405060708ull, 32768),
         cat({str("h"), u64(0x0102030405060708ull), u32(32768)})},
        {"open for writing", encode_open("/f", sftp_open_write | sftp_open_create | sftp_open_truncate),
         cat({str("/f"), u32(0x1a), u32(0)})},
        {"open with a mode", encode_open("/f", sftp_open_read, mode),
         cat({str("/f"), u32(1), u32(4), u32(0644)})},
        {"mkdir", encode_mkdir("/d"), cat({str("/d"), u32(0)})},
        {"rename", encode_rename("/a", "/b"), cat({str("/a"), str("/b")})},
        {"setstat", encode_setstat("/f", mode), cat({str("/f"), u32(4), u32(0644)})},
        {"posix rename", encode_posix_rename("/a", "/b"),
         cat({str("posix-rename@openssh.com"), str("/a"), str("/b")})},
        {"handle", encode_handle_request(std::string("\0h", 2)), str(std::string("\0h", 2))},
    };
    // Each case is checked on its own, so a mismatch names its request through c.what.
    for (const Case& c : cases) EXPECT_EQ(c.encoded, c.expected) << c.what;

    // What the writer puts, the reader gets back.
    SftpAttributes all;
    // All four defined bits are set, and a size of 1 << 40 makes the 64-bit size cross the 32-bit
    // boundary on the round trip.
    all.flags = 0xf;
    all.size = 1ull << 40;
    all.uid = 1;
    all.gid = 2;
    all.permissions = 0100600;
    all.atime = 3;
    all.mtime = 4;
    const Bytes written = SftpWriter().put_attrs(all).take();
    SftpReader reader(written);
    auto back = reader.get_attrs();
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->size, all.size);
    EXPECT_EQ(back->uid, 1u);
    EXPECT_EQ(back->gid, 2u);
    EXPECT_EQ(back->permissions, 0100600u);
    EXPECT_EQ(back->atime, 3u);
    EXPECT_EQ(back->mtime, 4u);
    // Zero remaining shows get_attrs consumed exactly the bytes put_attrs wrote.
    EXPECT_EQ(reader.remaining(), 0u);
}

// A write request is laid out before its data is read into it; fewer bytes than it has room
// for shorten it, and its data's length says so.
TEST(SftpWire, WriteRequestFilledInPlace) {
    // Builds a request for handle "h" at offset 5 with room for capacity bytes, fills the room as
    // a read would, shortens it to keep bytes, and returns the body after the packet head.
    const auto laid_out = [](std::size_t capacity, std::string_view data, std::size_t keep) {
        SftpWriteRequest request("h", 5, capacity);
        EXPECT_EQ(request.room().size(), capacity);
        // The copy is bounded by capacity, so longer data never writes past room().
        std::copy_n(data.begin(), std::min(data.size(), capacity), request.room().begin());
        // take(keep) clamps keep to the capacity and rewrites the data length. With capacity 8 and
        // keep 3 the body holds str("xyz") although eight bytes were reserved. With keep 9 and
        // capacity 3 it holds three bytes.
        ByteBuffer taken = request.take(keep);
        // The body is cut out after sftp_packet_head bytes, which needs the buffer to be at least
        // that long.
        EXPECT_GE(taken.size(), sftp_packet_head);
        return Bytes(taken.begin() + sftp_packet_head, taken.end());
    };
    EXPECT_EQ(laid_out(3, "xyz", 3), cat({str("h"), u64(5), str("xyz")}));
    EXPECT_EQ(laid_out(8, "xyz", 3), cat({str("h"), u64(5), str("xyz")}));
    EXPECT_EQ(laid_out(3, "xyz", 9), cat({str("h"), u64(5), str("xyz")}));  // never past its room
    // A keep of 0 yields a data string of zero length while the handle and offset stay intact.
    EXPECT_EQ(laid_out(4, "", 0), cat({str("h"), u64(5), str("")}));
}

TEST(SftpWire, VersionExtensions) {
    // A VERSION packet with nothing after it decodes to an empty extension list.
    auto none = decode_version_extensions({});
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());

    // Extensions are name and data string pairs; the data may be empty, as in the second pair.
    const Bytes two = cat({str("posix-rename@openssh.com"), str("1"), str("limits@openssh.com"), str("")});
    auto named = decode_version_extensions(two);
    ASSERT_TRUE(named) << named.error();
    ASSERT_EQ(named->size(), 2u);
    EXPECT_EQ((*named)[0].name, "posix-rename@openssh.com");
    EXPECT_EQ((*named)[0].data, "1");
    EXPECT_EQ((*named)[1].name, "limits@openssh.com");
    EXPECT_EQ((*named)[1].data, "");

    // All three fail: a name with no data string, a data length of 5 with 2 bytes left, and one
    // stray byte too short for a length.
    const std::vector<std::pair<std::string, Bytes>> malformed = {
        {"name without data", str("posix-rename@openssh.com")},
        {"data cut off", cat({str("x"), u32(5), raw("ab")})},
        {"stray bytes", raw("\x01")},
    };
    for (const auto& [what, bytes] : malformed) {
        auto decoded = decode_version_extensions(bytes);
        ASSERT_FALSE(decoded) << what;
        // rfind from position 0 can only match at the start, so this checks that the error begins
        // with the VERSION prefix.
        EXPECT_EQ(decoded.error().rfind("sftp: malformed VERSION packet: ", 0), 0u) << decoded.error();
    }
}

// A get that fails leaves the read position where it was, so remaining() after a failure still
// counts the bytes it could not use.
TEST(SftpWire, AFailedGetDoesNotMoveOn) {
    const Bytes body = cat({u32(10), raw("abc")});
    SftpReader reader(body);
    // The length says 10 but only 3 bytes follow, so get_string fails and all 7 bytes remain.
    EXPECT_FALSE(reader.get_string());
    EXPECT_EQ(reader.remaining(), body.size());
    // The same four bytes read as a plain u32 give 10, which shows the position had not moved.
    auto length = reader.get_u32();
    ASSERT_TRUE(length);
    EXPECT_EQ(*length, 10u);
    // Three bytes cannot make a u64, and the position stays with 3 remaining.
    EXPECT_FALSE(reader.get_u64());
    EXPECT_EQ(reader.remaining(), 3u);
}

// Requests in flight: slow start to the base, then more only while the link is what answers
// wait for (round trips near the quickest), never past the cap.
TEST(InFlightLimit, GrowsPastTheBaseOnlyOnALinkThatIdles) {
    using namespace std::chrono_literals;
    // This starts at 1 with 1 ms as the quickest round trip. The 50 ms answers are slower than
    // twice that, yet the limit still climbs to the base: growth up to the base does not depend on
    // round trips.
    InFlightLimit limit(1);
    limit.on_answer(1ms);
    for (int i = 0; i < 100; ++i) limit.on_answer(50ms);  // a busy server: slow answers
    EXPECT_EQ(limit.value(), sftp_base_in_flight);

    InFlightLimit far(1);
    // Answers alternate between 25 and 30 ms, all within twice the 25 ms quickest, so growth
    // continues until the cap.
    for (int i = 0; i < 1000; ++i) far.on_answer(i % 2 ? 25ms : 30ms);  // a long, idle link
    EXPECT_EQ(far.value(), sftp_max_in_flight);

    // Worked example: from the base, the 25 ms answer and ten 40 ms answers (under 2 × 25 = 50 ms)
    // each add one, giving base + 11. The later 60 ms answers are past 50 ms and add none.
    InFlightLimit queueing(sftp_base_in_flight);
    queueing.on_answer(25ms);
    for (int i = 0; i < 10; ++i) queueing.on_answer(40ms);  // within twice the quickest
    const std::size_t grown = queueing.value();
    EXPECT_EQ(grown, sftp_base_in_flight + 11);
    for (int i = 0; i < 10; ++i) queueing.on_answer(60ms);  // queues have built up: stop
    EXPECT_EQ(queueing.value(), grown);
}

// A file known to be large starts with up to the base in flight; never fewer than before.
TEST(InFlightLimit, StartsWithWhatTheFileHoldsUpToTheBase) {
    // for_size takes the current limit and a request size. start_with then raises the limit to the
    // number of requests the file holds, capped at the base for that size, which is 4 at 256 KiB.
    // So 1 then 3 gives 3, 1 then 1000 gives 4, and 4 then 2 stays 4.
    struct Case {
        std::size_t initial, count, expected;
    };
    for (const Case c : std::vector<Case>{{1, 0, 1}, {1, 3, 3}, {1, 1000, 4}, {4, 2, 4}}) {
        auto limit = InFlightLimit::for_size(c.initial, 256 * 1024);
        limit.start_with(c.count);
        EXPECT_EQ(limit.value(), c.expected) << c.initial << " then " << c.count;
    }
}

TEST(SftpLimits, AnswerDecodesAndSetsTheRequestSizes) {
    SftpWriter answer;
    // The limits answer is four u64 values in order: max_packet first, max_handles last, and the
    // two between bound each direction's requests.
    answer.put_u64(262144).put_u64(261120).put_u64(261120).put_u64(1024);
    auto limits = decode_limits_reply(sftp_fxp_extended_reply, answer.take());
    ASSERT_TRUE(limits) << limits.error();
    EXPECT_EQ(limits->max_packet, 262144u);
    EXPECT_EQ(limits->max_handles, 1024u);
    EXPECT_EQ(sftp_request_sizes(*limits), (SftpRequestSizes{261120, 261120}));

    SftpWriter cut;
    cut.put_u64(1).put_u64(2);
    // Two of the four values is too short, and a DATA type is refused in place of the extended
    // reply.
    EXPECT_FALSE(decode_limits_reply(sftp_fxp_extended_reply, cut.take()));
    EXPECT_FALSE(decode_limits_reply(sftp_fxp_data, {}));

    struct Case {
        const char* what;
        SftpLimits limits;
        SftpRequestSizes expected;
    };
    // Each direction's size is its named limit, cut to 261120 and to the server's packet limit
    // less 1024, so 65536 + 1024 gives 65536. Limits of zero, and results below the usual size,
    // give the default SftpRequestSizes.
    const std::vector<Case> cases = {
        {"no limits named", {0, 0, 0, 0}, {}},
        {"larger than we take: what fits our packets", {1 << 30, 1 << 30, 1 << 30, 0}, {261120, 261120}},
        {"the server's packet bounds both", {65536 + 1024, 1 << 20, 1 << 20, 0}, {65536, 65536}},
        {"each way its own", {0, 100000, 40000, 0}, {100000, 40000}},
        {"below the usual size: the usual size", {0, 4096, 1, 0}, {}},
        {"a packet limit below the usual size", {512, 1 << 20, 1 << 20, 0}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(sftp_request_sizes(c.limits), c.expected) << c.what;
}

// Larger requests are fewer for the same bytes in flight, never below four.
TEST(InFlightLimit, ScalesWithTheRequestSize) {
    using namespace std::chrono_literals;
    // At the usual request size the limit behaves as in the first test: a busy server still gets
    // the base.
    auto usual = InFlightLimit::for_size(1, sftp_request_size);
    usual.on_answer(1ms);
    for (int i = 0; i < 100; ++i) usual.on_answer(50ms);  // a busy server: up to the base only
    EXPECT_EQ(usual.value(), sftp_base_in_flight);
    // For 256 KiB requests the limit starts at 4 even when given sftp_base_in_flight, and its cap
    // is sftp_max_in_flight divided by 8.
    auto large = InFlightLimit::for_size(sftp_base_in_flight, 256 * 1024);
    EXPECT_EQ(large.value(), 4u);
    for (int i = 0; i < 1000; ++i) large.on_answer(i % 2 ? 25ms : 30ms);
    EXPECT_EQ(large.value(), sftp_max_in_flight / 8);
    // The third argument sets the base for writes, giving 8 requests of 256 KiB.
    auto writes = InFlightLimit::for_size(sftp_write_base_in_flight, 256 * 1024, sftp_write_base_in_flight);
    EXPECT_EQ(writes.value(), 8u);  // 2 MiB, as OpenSSH's sftp keeps in flight
    // At 8 MiB per request the limit stays at 4, the floor that holds however large the requests
    // are.
    auto huge = InFlightLimit::for_size(1, 8 * 1024 * 1024);
    huge.on_answer(1ms);
    for (int i = 0; i < 100; ++i) huge.on_answer(50ms);
    EXPECT_EQ(huge.value(), 4u);
}
