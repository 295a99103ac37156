/*
 * Opens the user's SSH agent over a Unix stream socket named by SSH_AUTH_SOCK, handing the
 * connected handle to the caller.
 */
#include "platform/agent_socket.h"

#include "core/os_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace quillon {

Result<OsHandle> open_agent_connection(const std::string& where) {
    if (where.empty()) return fail("SSH_AUTH_SOCK is not set");
    sockaddr_un address{};
    // sun_path needs room for the terminating NUL, which the zero-initialised address supplies, so
    // a path of its full size is refused.
    if (where.size() >= sizeof(address.sun_path)) return fail("agent socket path is too long");
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, where.data(), where.size());
    // SOCK_CLOEXEC keeps the descriptor out of child processes.
    OsHandle socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), OsHandle::Kind::Socket);
    if (!socket) return fail(os_error(errno));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return fail(os_error(errno));
    return socket;
}

std::string default_agent_address() {
    const char* sock = std::getenv("SSH_AUTH_SOCK");
    // Unset gives an empty address, which open_agent_connection refuses.
    return sock ? sock : "";
}

}  // namespace quillon
