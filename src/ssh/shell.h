#pragma once

#include "core/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace quillon {

class Connection;
class SshChannel;

// The sending half of an interactive shell: input, window changes and the close message.
// Shared between the registry and whoever writes; thread-safe.
class ShellWriter {
public:
    explicit ShellWriter(std::shared_ptr<SshChannel> channel) : channel_(std::move(channel)) {}
    Result<void> write(const std::vector<std::uint8_t>& bytes);
    Result<void> resize(std::uint32_t cols, std::uint32_t rows);
    void close();

private:
    std::shared_ptr<SshChannel> channel_;
};

// Takes one chunk of a shell's output; false when nobody takes output any more.
using ShellOutputFn = std::function<bool(std::span<const std::uint8_t> bytes)>;

// Opens an interactive shell on a PTY of `cols` x `rows` (terminal type "xterm-256color") on a
// new channel of `connection`. Every chunk of its output (standard output and error alike)
// goes to `on_output` as it arrives, and `on_end` is called once when the output ends. Both are
// called on the connection's I/O thread, so they must be quick and must not wait for it.
Result<std::shared_ptr<ShellWriter>> open_shell(Connection& connection, std::uint32_t cols,
                                                std::uint32_t rows, ShellOutputFn on_output,
                                                std::function<void()> on_end);

}  // namespace quillon
