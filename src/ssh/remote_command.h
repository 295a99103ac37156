#pragma once

#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

class Connection;

// The most output (both streams) a command's caller keeps in memory, about 500 000 entries of
// `ls -l`: a server that never ends a command's output cannot fill memory.
inline constexpr std::size_t max_command_output = 32 << 20;

// Everything one remote command produced.
struct CommandOutcome {
    std::string stdout_bytes;
    std::string stderr_bytes;
    std::optional<std::uint32_t> exit_status;  // none when the server sent none (killed by a signal, ...)
    bool cut_short = false;                    // the output reached the limit it was read with
};

// Runs `command` on its own exec channel of `connection` and collects its output until the
// channel ends. Standard input is closed at once, so no command can wait for input.
// Fails when the channel cannot be opened or the request not sent, and with the connection's
// reason when the connection ends before the command has. Blocks the caller.
// With `max_output`, the channel is closed once that many bytes of output (both streams) have
// come, and the outcome holds what came until then.
Result<CommandOutcome> run_remote_command(Connection& connection, const std::string& command,
                                          std::optional<std::size_t> max_output = std::nullopt);

// What a command that did not exit with 0 leaves as its error: its standard error (lossy UTF-8,
// trimmed), or "command failed (exit Some(n))" / "command failed (exit None)" when that is empty.
std::string command_failure_text(std::string_view stderr_bytes, std::optional<std::uint32_t> exit_status);

// Standard output (lossy UTF-8, untrimmed) on exit status 0; otherwise command_failure_text.
Result<std::string> check_output(const CommandOutcome& outcome);

// Runs `command` as run_remote_command does and gives what check_output gives, keeping at most
// `max_command_output` bytes of output: more fails with "the command's output is longer than
// 32 MiB". Blocks the caller.
Result<std::string> command_output(Connection& connection, const std::string& command);

}  // namespace quillon
