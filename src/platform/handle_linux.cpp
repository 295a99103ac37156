/*
 * Gives OsHandle its Linux behaviour, where sockets and files are both descriptors closed with
 * close(). read_some retries only when EINTR cuts it short. write_all loops until every byte is
 * out, and it uses send with MSG_NOSIGNAL for sockets.
 */
#include "platform/handle.h"

#include "core/os_error.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon {

void OsHandle::reset() noexcept {
    // A negative descriptor means nothing is held.
    if (native_ >= 0) ::close(native_);
    native_ = invalid;
}

Result<std::size_t> read_some(const OsHandle& handle, std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::read(handle.get(), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(os_error(errno));
    }
}

Result<void> write_all(const OsHandle& handle, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // A socket's peer may be gone: that is an error here, not a SIGPIPE for the process.
        const ssize_t n = handle.kind() == OsHandle::Kind::Socket
                              ? ::send(handle.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL)
                              : ::write(handle.get(), bytes.data(), bytes.size());
        // Only an interrupted call is retried; it has written nothing.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(os_error(errno));
        // A partial write leaves the rest of the bytes for the next pass.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace quillon
