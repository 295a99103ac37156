// Feeds arbitrary bytes to the SFTP reply decoders as a server's reply: the first byte is
// the reply type, the next four the length a READ asked for, the rest the body. Besides
// crashes, undefined behaviour and leaks it checks what the client relies on: limits hold,
// views stay inside the body, error texts and listings are writable as JSON.

#include "core/byte_order.h"
#include "core/text.h"
#include "files/ls_parse.h"
#include "ssh/sftp_wire.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

using namespace quillon;

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "sftp_wire_fuzz: %s\n", what);
    std::abort();
}

template <class T>
void check_error(const Result<T>& result) {
    if (!result)
        require(!result.error().empty() && is_valid_utf8(result.error()), "error text empty or not UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::uint8_t type = data[0];
    const std::uint32_t asked = load_be32(data + 1);
    const std::span<const std::uint8_t> body(data + 5, size - 5);

    check_error(decode_status_reply(type, body));

    auto handle = decode_handle_reply(type, body);
    check_error(handle);
    if (handle) require(handle->size() <= sftp_max_handle, "handle over the limit");

    auto read = decode_data_reply(type, body, asked);
    check_error(read);
    if (read && !read->eof) {
        require(read->bytes.size() <= asked, "more data than asked for");
        require(read->bytes.empty() || (read->bytes.data() >= body.data() &&
                                        read->bytes.data() + read->bytes.size() <= body.data() + body.size()),
                "data outside the body");
    }

    auto attrs = decode_attrs_reply(type, body);
    check_error(attrs);

    auto names = decode_name_reply(type, body);
    check_error(names);
    if (names) {
        require(names->names.size() <= body.size() / 12, "more names than the body can hold");
        Listing listing{"/", {}, "sftp"};
        for (const SftpName& name : names->names) {
            if (auto entry = entry_from_sftp(name.filename, name.attrs)) listing.entries.push_back(*entry);
        }
        try {
            require(is_valid_utf8(listing_to_json(listing).dump()), "listing JSON is not UTF-8");
        } catch (const std::exception& error) {
            std::fprintf(stderr, "sftp_wire_fuzz: JSON writer threw: %s\n", error.what());
            std::abort();
        }
    }
    return 0;
}
