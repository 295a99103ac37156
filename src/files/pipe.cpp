#include "files/pipe.h"

#include "core/thread_guard.h"
#include "ssh/connection.h"
#include "ssh/remote_command.h"
#include "ssh/ssh_channel.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace quillon {

namespace {

using Chunk = std::vector<std::uint8_t>;

// The bounded first-in first-out queue between the source's reader and the pump. One
// producer, one consumer; the producer waits while it is full.
class ChunkQueue {
public:
    // False once the consumer has given up: the chunk is dropped and the producer should stop.
    bool push(Chunk chunk) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return abandoned_ || chunks_.size() < QUEUE_CAPACITY; });
        if (abandoned_) return false;
        chunks_.push_back(std::move(chunk));
        changed_.notify_all();
        return true;
    }
    // The producer's end of the stream.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // The next chunk, or nothing once the producer has closed and every chunk was taken.
    std::optional<Chunk> pop() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !chunks_.empty(); });
        if (chunks_.empty()) return std::nullopt;
        Chunk chunk = std::move(chunks_.front());
        chunks_.pop_front();
        changed_.notify_all();
        return chunk;
    }
    // The consumer's end: drops what waits and releases a waiting producer.
    void abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        chunks_.clear();
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> chunks_;
    bool closed_ = false;
    bool abandoned_ = false;
};

// One started side of the pipe: a task that ends with the side's outcome, and for a
// destination the way to feed and close its input. Not movable once the task runs.
struct Side {
    std::thread task;
    EndpointOutcome outcome;
    std::function<void()> stop;  // makes the task end soon: kills or closes what it waits on
    std::function<Result<void>(std::span<const std::uint8_t>)> write;
    std::function<void()> close_input;

    ~Side() {
        if (task.joinable()) task.join();
    }
    EndpointOutcome finish() {
        if (task.joinable()) task.join();
        return outcome;
    }
};

// A remote command whose connection ended under it has no exit status of its own: the reason
// the connection ended is what its failure says, after anything it wrote to standard error.
void note_lost_connection(EndpointOutcome& outcome, const ChannelClosed& closed) {
    if (closed.error.empty() || outcome.exit_status) return;
    if (!outcome.stderr_bytes.empty() && outcome.stderr_bytes.back() != '\n') outcome.stderr_bytes += '\n';
    outcome.stderr_bytes += closed.error;
}

Result<std::shared_ptr<SshChannel>> start_remote_command(const RemoteEndpoint& endpoint) {
    if (!endpoint.connection) return fail("connection closed");
    auto opened = endpoint.connection->open_channel();
    if (!opened) return std::move(opened).take_error();
    std::shared_ptr<SshChannel> channel = std::move(*opened);
    if (auto sent = channel->request_exec(endpoint.command); !sent) return std::move(sent).take_error();
    return channel;
}

Result<std::unique_ptr<Side>> start_local_source(const LocalEndpoint& endpoint, ChunkQueue& queue) {
    auto spawned = LocalProcess::spawn(endpoint, ProcessRole::Source);
    if (!spawned) return std::move(spawned).take_error();
    std::shared_ptr<LocalProcess> process = std::move(*spawned);
    auto side = std::make_unique<Side>();
    side->stop = [process, &queue] {
        queue.abandon();
        process->kill();
    };
    Side* s = side.get();
    side->task = std::thread([s, process, &queue] {
        run_guarded(
            [&] {
                std::vector<std::uint8_t> buffer(pipe_read_size);
                for (;;) {
                    auto got = process->read_output(buffer);
                    if (!got || *got == 0) break;
                    if (!queue.push(
                            Chunk(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got))))
                        break;
                }
                queue.close();
                // A process still writing now gets a broken pipe instead of waiting for us.
                process->close_output();
                ProcessExit exit = process->wait();
                s->outcome = EndpointOutcome{std::move(exit.stderr_bytes), exit.exit_status};
            },
            [&](const std::string& error) {
                queue.close();
                s->outcome.stderr_bytes = error;
            });
    });
    return side;
}

Result<std::unique_ptr<Side>> start_remote_source(const RemoteEndpoint& endpoint, ChunkQueue& queue) {
    auto started = start_remote_command(endpoint);
    if (!started) return std::move(started).take_error();
    std::shared_ptr<SshChannel> channel = std::move(*started);
    auto side = std::make_unique<Side>();
    side->stop = [channel, &queue] {
        queue.abandon();
        channel->close();
    };
    Side* s = side.get();
    side->task = std::thread([s, channel, &queue] {
        run_guarded(
            [&] {
                bool taking = true;
                for (;;) {
                    ChannelEvent event = channel->next_event();
                    if (auto* data = std::get_if<ChannelData>(&event)) {
                        if (data->is_stderr) {
                            s->outcome.stderr_bytes.append(data->bytes.begin(), data->bytes.end());
                        } else if (taking && !queue.push(std::move(data->bytes))) {
                            // Nobody takes the data any more: close the channel so the command ends,
                            // and drain it until it has.
                            taking = false;
                            channel->close();
                        }
                    } else if (auto* status = std::get_if<ChannelExitStatus>(&event)) {
                        s->outcome.exit_status = static_cast<std::uint32_t>(status->status);
                    } else if (const auto* closed = std::get_if<ChannelClosed>(&event)) {
                        note_lost_connection(s->outcome, *closed);
                        break;
                    }
                }
                queue.close();
            },
            [&](const std::string& error) {
                queue.close();
                s->outcome.stderr_bytes = error;
            });
    });
    return side;
}

Result<std::unique_ptr<Side>> start_local_destination(const LocalEndpoint& endpoint) {
    auto spawned = LocalProcess::spawn(endpoint, ProcessRole::Destination);
    if (!spawned) return std::move(spawned).take_error();
    std::shared_ptr<LocalProcess> process = std::move(*spawned);
    auto side = std::make_unique<Side>();
    side->stop = [process] { process->kill(); };
    side->write = [process](std::span<const std::uint8_t> bytes) { return process->write_input(bytes); };
    side->close_input = [process] { process->close_input(); };
    Side* s = side.get();
    side->task = std::thread([s, process] {
        run_guarded([&] {
            ProcessExit exit = process->wait();
            s->outcome = EndpointOutcome{std::move(exit.stderr_bytes), exit.exit_status};
        });
    });
    return side;
}

Result<std::unique_ptr<Side>> start_remote_destination(const RemoteEndpoint& endpoint) {
    auto started = start_remote_command(endpoint);
    if (!started) return std::move(started).take_error();
    std::shared_ptr<SshChannel> channel = std::move(*started);
    auto side = std::make_unique<Side>();
    side->stop = [channel] { channel->close(); };
    // Chunks are queued behind each other without waiting for each to go out, so the source
    // keeps reading meanwhile; every `pipe_write_ahead` bytes one write waits until all before
    // it have gone out, which bounds what the queue holds.
    side->write = [channel,
                   queued = std::size_t{0}](std::span<const std::uint8_t> bytes) mutable -> Result<void> {
        queued += bytes.size();
        if (queued < pipe_write_ahead) {
            if (channel->post_write(ByteBuffer(bytes.begin(), bytes.end()))) return {};
            return fail("the connection is closed");
        }
        queued = 0;
        return channel->write(bytes.data(), bytes.size());
    };
    side->close_input = [channel] { (void)channel->send_eof(); };
    Side* s = side.get();
    side->task = std::thread([s, channel] {
        run_guarded([&] {
            for (;;) {
                ChannelEvent event = channel->next_event();
                if (auto* data = std::get_if<ChannelData>(&event)) {
                    if (data->is_stderr)
                        s->outcome.stderr_bytes.append(data->bytes.begin(), data->bytes.end());
                } else if (auto* status = std::get_if<ChannelExitStatus>(&event)) {
                    s->outcome.exit_status = static_cast<std::uint32_t>(status->status);
                } else if (const auto* closed = std::get_if<ChannelClosed>(&event)) {
                    note_lost_connection(s->outcome, *closed);
                    break;
                }
            }
        });
    });
    return side;
}

}  // namespace

std::optional<std::string> describe_failure(std::string_view label, const EndpointOutcome& outcome) {
    if (outcome.exit_status && *outcome.exit_status == 0) return std::nullopt;
    return std::string(label) + ": " + command_failure_text(outcome.stderr_bytes, outcome.exit_status);
}

Result<void> pipe_result(const EndpointOutcome& source, const EndpointOutcome& destination,
                         const std::optional<std::string>& pump_error) {
    const auto source_failure = describe_failure("source", source);
    const auto destination_failure = describe_failure("destination", destination);
    if (!pump_error) {
        if (source_failure) return fail(*source_failure);
        if (destination_failure) return fail(*destination_failure);
        return {};
    }
    if (destination_failure) return fail(*destination_failure);
    if (source_failure) return fail(*source_failure);
    return fail("destination: " + *pump_error);
}

Result<void> run_pipe(const Endpoint& source, const Endpoint& destination,
                      const std::function<void(std::uint64_t done)>& on_progress,
                      const PipeControl& control) {
    if (is_cancelled(control.cancel)) return fail(transfer_cancelled);
    ChunkQueue queue;
    auto source_side = std::holds_alternative<LocalEndpoint>(source)
                           ? start_local_source(std::get<LocalEndpoint>(source), queue)
                           : start_remote_source(std::get<RemoteEndpoint>(source), queue);
    if (!source_side) return std::move(source_side).take_error();
    auto destination_side = std::holds_alternative<LocalEndpoint>(destination)
                                ? start_local_destination(std::get<LocalEndpoint>(destination))
                                : start_remote_destination(std::get<RemoteEndpoint>(destination));
    if (!destination_side) {
        (*source_side)->stop();
        (*source_side)->finish();
        return std::move(destination_side).take_error();
    }
    Side& from = **source_side;
    Side& to = **destination_side;

    std::uint64_t done = 0;
    std::optional<std::string> pump_error;
    {
        // The source is stopped at once; the pump notices between chunks.
        const auto hook =
            control.cancel ? control.cancel->on_cancel([&from] { from.stop(); }) : CancelToken::Hook();
        while (auto chunk = queue.pop()) {
            if (is_cancelled(control.cancel)) break;
            if (auto written = to.write(*chunk); !written) {
                pump_error = written.error();
                queue.abandon();
                break;
            }
            if (control.on_written) control.on_written(*chunk);
            done += chunk->size();
            if (on_progress) on_progress(done);
        }
        if (is_cancelled(control.cancel)) queue.abandon();
    }
    to.close_input();
    const EndpointOutcome destination_outcome = to.finish();
    const EndpointOutcome source_outcome = from.finish();
    Result<void> outcome = pipe_result(source_outcome, destination_outcome, pump_error);
    return unless_cancelled(control.cancel, std::move(outcome));
}

}  // namespace quillon
