#include "ssh/shell.h"

#include "ssh/connection.h"
#include "ssh/ssh_channel.h"

#include <atomic>

namespace quillon {

Result<void> ShellWriter::write(const std::vector<std::uint8_t>& bytes) {
    return channel_->write(bytes.data(), bytes.size());
}

Result<void> ShellWriter::resize(std::uint32_t cols, std::uint32_t rows) {
    return channel_->change_window(cols, rows);
}

void ShellWriter::close() { channel_->close(); }

namespace {

// Takes a shell's output on the connection's I/O thread as it arrives: no thread of its own.
// It keeps the channel open until the output ends, whoever else lets go of it (a closed shell
// still owes its end), and then lets go of it too.
class ShellOutput : public ChannelSink {
public:
    ShellOutput(std::shared_ptr<SshChannel> channel, ShellOutputFn on_output, std::function<void()> on_end)
        : channel_(std::move(channel)), on_output_(std::move(on_output)), on_end_(std::move(on_end)) {}

    bool on_data(std::span<const std::uint8_t> bytes, bool) override {
        if (ended_) return false;
        if (on_output_(bytes)) return true;
        end();  // nobody takes the output any more
        return false;
    }
    void on_event(const ChannelEvent& event) override {
        if (std::holds_alternative<ChannelEof>(event) || std::holds_alternative<ChannelClosed>(event)) end();
    }

private:
    void end() {
        if (ended_.exchange(true)) return;
        on_end_();
        channel_.reset();
    }

    std::shared_ptr<SshChannel> channel_;
    ShellOutputFn on_output_;
    std::function<void()> on_end_;
    std::atomic<bool> ended_{false};
};

}  // namespace

Result<std::shared_ptr<ShellWriter>> open_shell(Connection& connection, std::uint32_t cols,
                                                std::uint32_t rows, ShellOutputFn on_output,
                                                std::function<void()> on_end) {
    auto opened = connection.open_channel();
    if (!opened) return std::move(opened).take_error();
    std::shared_ptr<SshChannel> channel = std::move(*opened);
    if (auto pty = channel->request_pty("xterm-256color", cols, rows); !pty)
        return std::move(pty).take_error();
    if (auto shell = channel->request_shell(); !shell) return std::move(shell).take_error();
    auto writer = std::make_shared<ShellWriter>(channel);
    if (auto sink = channel->set_sink(
            std::make_shared<ShellOutput>(channel, std::move(on_output), std::move(on_end)));
        !sink) {
        return std::move(sink).take_error();
    }
    return writer;
}

}  // namespace quillon
