#pragma once

#include <libssh/libssh.h>

#include <memory>

namespace quillon {

// Owning handles for libssh objects: each frees its object exactly once; moved-from holds nothing.
struct SessionDeleter {
    void operator()(ssh_session s) const { ssh_free(s); }
};
struct KeyDeleter {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};
struct StringDeleter {
    void operator()(ssh_string s) const { ssh_string_free(s); }
};
struct EventDeleter {
    void operator()(ssh_event e) const { ssh_event_free(e); }
};

using SessionHandle = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionDeleter>;
using KeyHandle = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;
using StringHandle = std::unique_ptr<std::remove_pointer_t<ssh_string>, StringDeleter>;
using EventHandle = std::unique_ptr<std::remove_pointer_t<ssh_event>, EventDeleter>;

}  // namespace quillon
