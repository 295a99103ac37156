#pragma once

// A TCP listener on 127.0.0.1 that never accepts: the kernel completes up to `backlog`
// handshakes by itself (beyond that it drops them), and nothing is ever said on them.

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace quillon::testing {

class SilentListener {
public:
    explicit SilentListener(int backlog) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address_;
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) == 0 &&
              ::listen(fd_, backlog) == 0 &&
              ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length) == 0;
    }
    ~SilentListener() {
        for (int fd : fillers_) ::close(fd);
        if (fd_ >= 0) ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool ok() const { return ok_; }
    std::uint16_t port() const { return ntohs(address_.sin_port); }
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&address_); }

    // Fills the queue of a listener with a small backlog: from then on the kernel drops every
    // further handshake, so a connect to the port stays in progress until its own time-out.
    void fill() {
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fd, address(), sizeof address_);
            fillers_.push_back(fd);
        }
    }

private:
    int fd_ = -1;
    sockaddr_in address_{};
    bool ok_ = false;
    std::vector<int> fillers_;
};

// A loopback port that nothing listens on at the moment of asking.
inline std::uint16_t free_port() { return SilentListener(0).port(); }

}  // namespace quillon::testing
