#pragma once

#include "core/result.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quillon {

class CommandTable;
class RemoteChannel;

// The sending half of an interactive shell: input, window changes and the close message.
// Shared between the registry and whoever writes; thread-safe.
class ShellWriter {
public:
    explicit ShellWriter(std::shared_ptr<RemoteChannel> channel) : channel_(std::move(channel)) {}
    Result<void> write(const std::vector<std::uint8_t>& bytes);
    Result<void> resize(std::uint32_t cols, std::uint32_t rows);
    void close();

private:
    std::shared_ptr<RemoteChannel> channel_;
};

void register_shell_commands(CommandTable& table);

}  // namespace quillon
