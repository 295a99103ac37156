/*
 * Gives OsHandle its Windows behaviour, where one integer holds either a SOCKET or a HANDLE and
 * the Kind picks the call. Sockets use recv, send and closesocket; files and pipes use ReadFile,
 * WriteFile and CloseHandle. Each call is capped at 1 GiB, so a larger buffer gets a short read,
 * and write_all keeps looping until every byte is out.
 */
#include "platform/handle.h"
#include "platform/windows_text.h"

#include <winsock2.h>

#include <algorithm>

namespace quillon {

namespace {

// These turn the stored integer back into the type that each API takes.
SOCKET socket_of(const OsHandle& handle) { return static_cast<SOCKET>(handle.get()); }
HANDLE file_of(const OsHandle& handle) { return reinterpret_cast<HANDLE>(handle.get()); }

std::string socket_error() { return windows::error_text(static_cast<DWORD>(::WSAGetLastError())); }

// At most this much per call, which both the socket and the file calls can count.
int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1u << 30)); }

}  // namespace

// The Kind chosen at construction decides which close call applies.
void OsHandle::reset() noexcept {
    if (native_ != invalid) {
        if (kind_ == Kind::Socket)
            ::closesocket(static_cast<SOCKET>(native_));
        else
            ::CloseHandle(reinterpret_cast<HANDLE>(native_));
    }
    native_ = invalid;
}

Result<std::size_t> read_some(const OsHandle& handle, std::span<std::uint8_t> buffer) {
    if (handle.kind() == OsHandle::Kind::Socket) {
        const int n =
            ::recv(socket_of(handle), reinterpret_cast<char*>(buffer.data()), chunk(buffer.size()), 0);
        if (n == SOCKET_ERROR) return fail(socket_error());
        // On a graceful close by the peer, recv returns 0, which callers read as the end of the
        // stream.
        return static_cast<std::size_t>(n);
    }
    DWORD n = 0;
    // chunk caps the request at 1073741824 bytes, which fits both int and DWORD.
    if (::ReadFile(file_of(handle), buffer.data(), static_cast<DWORD>(chunk(buffer.size())), &n, nullptr))
        return static_cast<std::size_t>(n);
    const DWORD code = ::GetLastError();
    // A pipe whose writer has gone reports the end of the stream, as a socket's 0 does.
    if (code == ERROR_BROKEN_PIPE) return std::size_t{0};  // the other end closed
    return fail(windows::error_text(code));
}

Result<void> write_all(const OsHandle& handle, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        std::size_t written = 0;
        if (handle.kind() == OsHandle::Kind::Socket) {
            const int n = ::send(socket_of(handle), reinterpret_cast<const char*>(bytes.data()),
                                 chunk(bytes.size()), 0);
            if (n == SOCKET_ERROR) return fail(socket_error());
            written = static_cast<std::size_t>(n);
        } else {
            DWORD n = 0;
            if (!::WriteFile(file_of(handle), bytes.data(), static_cast<DWORD>(chunk(bytes.size())), &n,
                             nullptr))
                return fail(windows::error_text(::GetLastError()));
            written = n;
        }
        // A zero-byte write fails the call so that the loop cannot spin forever.
        if (written == 0) return fail("nothing could be written");
        // The loop advances past what was written and sends the remainder.
        bytes = bytes.subspan(written);
    }
    return {};
}

}  // namespace quillon
