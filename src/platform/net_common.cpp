// The parts of the network service that are the same on every system.
#include "platform/net.h"

#include "core/thread_guard.h"

#include <future>
#include <memory>
#include <thread>

namespace quillon {

namespace detail {

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

}  // namespace detail

namespace {

using Addresses = NetResult<std::vector<detail::TcpAddress>>;

// Resolution has no time limit of its own, so it runs on a thread we can walk away from.
Addresses resolve(const std::string& host, std::uint16_t port,
                  std::chrono::steady_clock::time_point deadline) {
    auto promise = std::make_shared<std::promise<Addresses>>();
    auto future = promise->get_future();
    std::thread([promise, host, port] {
        Addresses found = NetError{NetError::Kind::Failed, "unexpected error"};
        run_guarded([&] { found = detail::resolve_tcp(host, port); },
                    [&](const std::string& e) {
                        found = NetError{NetError::Kind::Failed, e};
                    });
        promise->set_value(std::move(found));
    }).detach();
    if (future.wait_until(deadline) != std::future_status::ready)
        return NetError{NetError::Kind::TimedOut, "timed out"};
    return future.get();
}

}  // namespace

NetResult<OsHandle> open_tcp_connection(const std::string& host, std::uint16_t port,
                                        std::chrono::steady_clock::time_point deadline) {
    auto addresses = resolve(host, port, deadline);
    if (!addresses) return addresses.error();
    return detail::connect_tcp(*addresses, deadline);
}

}  // namespace quillon
