#pragma once

#include "core/byte_buffer.h"
#include "core/result.h"

#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quillon {

class Connection;
struct ChannelState;

// What arrives on a channel, in the order the server sent it.
struct ChannelData {
    bool is_stderr;
    std::vector<std::uint8_t> bytes;
};
struct ChannelEof {};
struct ChannelExitStatus {
    int status;
};
struct ChannelExitSignal {
    std::string signal;
};
struct ChannelClosed {
    std::string error;  // empty for an orderly close
};
using ChannelEvent =
    std::variant<ChannelData, ChannelEof, ChannelExitStatus, ChannelExitSignal, ChannelClosed>;

// Takes a channel's events on the connection's I/O thread as they arrive, in place of the
// channel's inbox. Both calls must be quick and must not wait for the connection.
class ChannelSink {
public:
    virtual ~ChannelSink() = default;
    // False closes the channel (the stream can no longer be trusted).
    virtual bool on_data(std::span<const std::uint8_t> bytes, bool is_stderr) = 0;
    // End of file, exit status or signal, and the close (which comes last).
    virtual void on_event(const ChannelEvent& event) = 0;
};

// One session channel of a connection. Thread-safe; every request blocks its caller (a task
// thread) until the connection's I/O thread has done it. Data is pulled with next_event; a
// consumer that does not pull holds back only this channel (its SSH window stops growing).
// The longest command line an exec request carries. A server runs it as the one argument of
// `sh -c`, and Linux takes no argument longer than this (MAX_ARG_STRLEN less its NUL); much
// longer requests exceed the server's packet limit, and OpenSSH drops the whole connection.
inline constexpr std::size_t max_command_line = 128 * 1024 - 1;

class SshChannel {
public:
    SshChannel(std::shared_ptr<Connection> connection, std::shared_ptr<ChannelState> state);
    ~SshChannel();
    SshChannel(const SshChannel&) = delete;
    SshChannel& operator=(const SshChannel&) = delete;

    // Fails without asking when the command line holds a NUL or is longer than
    // `max_command_line`.
    Result<void> request_exec(const std::string& command);
    Result<void> request_pty(const std::string& term, std::uint32_t cols, std::uint32_t rows);
    Result<void> request_shell();
    Result<void> request_subsystem(const std::string& name);
    Result<void> change_window(std::uint32_t cols, std::uint32_t rows);
    // Sends all of `bytes`, waiting for the server's window as needed. Writes of one channel
    // go out in the order they were made and never interleave.
    Result<void> write(const std::uint8_t* bytes, std::size_t size);
    // Queues `bytes` behind earlier writes and returns at once; false when the connection is
    // gone. A failure shows up as the channel's end.
    bool post_write(ByteBuffer bytes);
    // After every write queued before it.
    Result<void> send_eof();
    void close();

    // From now on every event goes to `sink` instead of the inbox; what the inbox holds goes
    // to it first. Returns once the switch is made; fails with the connection's end when the
    // connection is gone first.
    Result<void> set_sink(std::shared_ptr<ChannelSink> sink);

    // Waits for the next event; after ChannelClosed every call returns ChannelClosed again.
    ChannelEvent next_event();
    // Like next_event, but gives up after `timeout` (nullopt).
    std::optional<ChannelEvent> next_event_for(std::chrono::milliseconds timeout);

private:
    Result<void> run_request(std::function<int(ssh_channel)> request, const char* what);
    bool queue_write(ByteBuffer owned, const std::uint8_t* data, std::size_t size,
                     std::shared_ptr<std::promise<Result<void>>> done);

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<ChannelState> state_;
};

}  // namespace quillon
