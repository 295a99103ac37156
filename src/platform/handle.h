#pragma once

#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace quillon {

// An owned OS handle: a file descriptor on Linux; on Windows a socket or a file handle (such
// as a named pipe), which the system reads, writes and closes with different calls. Move-only;
// a moved-from handle holds nothing. The handle is closed by the destructor or by reset().
class OsHandle {
public:
#ifdef _WIN32
    using Native = std::uintptr_t;                 // a SOCKET, or a HANDLE as an integer
    static constexpr Native invalid = ~Native{0};  // INVALID_SOCKET and INVALID_HANDLE_VALUE alike
#else
    using Native = int;
    static constexpr Native invalid = -1;
#endif
    enum class Kind : std::uint8_t { Socket, File };

    OsHandle() = default;
    OsHandle(Native native, Kind kind) noexcept : native_(native), kind_(kind) {}
    ~OsHandle() { reset(); }
    OsHandle(OsHandle&& other) noexcept : native_(other.release()), kind_(other.kind_) {}
    OsHandle& operator=(OsHandle&& other) noexcept {
        if (this != &other) {
            reset();
            kind_ = other.kind_;
            native_ = other.release();
        }
        return *this;
    }
    OsHandle(const OsHandle&) = delete;
    OsHandle& operator=(const OsHandle&) = delete;

    explicit operator bool() const { return native_ != invalid; }
    Native get() const { return native_; }
    Kind kind() const { return kind_; }
    // Gives the handle up without closing it, to an owner that closes it itself.
    Native release() noexcept { return std::exchange(native_, invalid); }
    // Closes the handle now, if it holds one.
    void reset() noexcept;

private:
    Native native_ = invalid;
    Kind kind_ = Kind::Socket;
};

// Blocking reads and writes on a handle, retried when a signal cuts them short. A socket whose
// peer is gone fails the write with the system's text; it never raises a signal. Callable from
// any thread; one reader and one writer at a time.

// The next bytes, at most `buffer.size()`, once there are any: their number, 0 at the end.
Result<std::size_t> read_some(const OsHandle& handle, std::span<std::uint8_t> buffer);

// All of `bytes`.
Result<void> write_all(const OsHandle& handle, std::span<const std::uint8_t> bytes);

}  // namespace quillon
