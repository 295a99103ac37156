// The parts of the network service that are the same on every system.
#include "platform/net.h"

#include "core/task_pool.h"
#include "core/thread_guard.h"

#include <future>
#include <memory>

namespace quillon {

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

namespace {

using Addresses = NetResult<std::vector<detail::TcpAddress>>;

Addresses resolve_guarded(const std::string& host, std::uint16_t port) {
    Addresses found = NetError{NetError::Kind::Failed, "unexpected error"};
    run_guarded([&] { found = detail::resolve_tcp(host, port); },
                [&](const std::string& e) {
                    found = NetError{NetError::Kind::Failed, e};
                });
    return found;
}

// Resolution has no time limit of its own, so with a pool it runs as a task we can walk away
// from; the task ends by the resolver's own time-outs.
Addresses resolve(const std::string& host, std::uint16_t port, std::chrono::steady_clock::time_point deadline,
                  TaskPool* pool) {
    if (!pool) return resolve_guarded(host, port);
    auto promise = std::make_shared<std::promise<Addresses>>();
    auto future = promise->get_future();
    pool->spawn([promise, host, port] { promise->set_value(resolve_guarded(host, port)); });
    if (future.wait_until(deadline) != std::future_status::ready)
        return NetError{NetError::Kind::TimedOut, "timed out"};
    return future.get();
}

}  // namespace

NetResult<OsHandle> open_tcp_connection(const std::string& host, std::uint16_t port,
                                        std::chrono::steady_clock::time_point deadline, TaskPool* pool) {
    auto addresses = resolve(host, port, deadline, pool);
    if (!addresses) return addresses.error();
    return detail::connect_tcp(*addresses, deadline);
}

}  // namespace quillon
