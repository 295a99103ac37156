#pragma once

// Joins one source process to one destination process, each local or on a server, moving
// the bytes through this program so that they can be counted. Used for tar streams.

#include "core/cancel.h"
#include "core/result.h"
#include "platform/process.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quillon {

class Connection;

// Local reads are made with a buffer of this size; each becomes one chunk.
inline constexpr std::size_t pipe_read_size = 256 * 1024;
// How much a remote destination's channel may have queued before the pump waits for it.
inline constexpr std::size_t pipe_write_ahead = 1024 * 1024;
// At most this many chunks wait between the source and the destination.
inline constexpr std::size_t QUEUE_CAPACITY = 8;

using LocalEndpoint = ProcessDescription;

// A command line (already quoted) run on its own exec channel of `connection`.
struct RemoteEndpoint {
    std::string command;
    std::shared_ptr<Connection> connection;
};

using Endpoint = std::variant<LocalEndpoint, RemoteEndpoint>;

// How one side ended: its standard error (for a remote side, the channel's extended data)
// and its exit status, when one arrived.
struct EndpointOutcome {
    std::string stderr_bytes;
    std::optional<std::uint32_t> exit_status;
};

// Nothing when the side exited with 0; otherwise label + ": " + its trimmed standard error,
// or label + ": command failed (exit Some(n))" / "(exit None)" when that is empty.
std::optional<std::string> describe_failure(std::string_view label, const EndpointOutcome& outcome);

// The pipe's result from both outcomes and the error of writing to the destination, if any.
// Without a write error the source's failure comes first (a destination usually fails only
// because its input ended early); with one the destination's own report explains it best.
Result<void> pipe_result(const EndpointOutcome& source, const EndpointOutcome& destination,
                         const std::optional<std::string>& pump_error);

// What a caller may add to a pipe run.
struct PipeControl {
    // A cancel stops the source at once (a local one is killed, a remote one's channel
    // closed), writes nothing more to the destination and then ends its input, so the
    // destination has dealt with every byte it took before the run returns; the run then
    // fails with `transfer_cancelled`.
    const CancelToken* cancel = nullptr;
    // Sees every chunk once the destination has taken it, in order.
    std::function<void(std::span<const std::uint8_t>)> on_written;
};

// Runs `source` and `destination` and moves every byte the source writes to the
// destination's input, calling `on_progress` with the bytes written so far after each
// chunk, in the calling thread. Blocks until both sides have ended. An endpoint that cannot
// be started fails the call with its own text ("cannot start local command: ..." or the SSH
// library's), and whatever was already started is stopped.
Result<void> run_pipe(const Endpoint& source, const Endpoint& destination,
                      const std::function<void(std::uint64_t done)>& on_progress,
                      const PipeControl& control = {});

}  // namespace quillon
