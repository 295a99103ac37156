#pragma once

#include "ssh/known_hosts.h"
#include "ssh/ssh_handles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quillon::testing {

// The public key blob of a freshly generated key of `type` (and `bits` where the type has a
// size), as a server would present it.
inline std::vector<std::uint8_t> generated_key_blob(ssh_keytypes_e type, int bits = 0) {
    ssh_key raw = nullptr;
    EXPECT_EQ(ssh_pki_generate(type, bits, &raw), SSH_OK);
    KeyHandle key(raw);
    char* b64 = nullptr;
    EXPECT_EQ(ssh_pki_export_pubkey_base64(key.get(), &b64), SSH_OK);
    auto blob = base64_decode(b64);
    ssh_string_free_char(b64);
    return blob.value();
}

}  // namespace quillon::testing
