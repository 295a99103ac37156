#include "ssh/remote_command.h"

#include "core/text.h"
#include "ssh/connection.h"
#include "ssh/ssh_channel.h"

namespace quillon {

Result<CommandOutcome> run_remote_command(Connection& connection, const std::string& command,
                                          std::optional<std::size_t> max_output) {
    auto channel = connection.open_channel();
    if (!channel) return std::move(channel).take_error();
    if (auto sent = (*channel)->request_exec(command); !sent) return std::move(sent).take_error();
    // Nothing is ever written to the command; closing its input now keeps a command that
    // reads from it from waiting for ever. The outcome does not matter.
    (void)(*channel)->send_eof();

    CommandOutcome outcome;
    for (;;) {
        ChannelEvent event = (*channel)->next_event();
        if (auto* data = std::get_if<ChannelData>(&event)) {
            std::string& sink = data->is_stderr ? outcome.stderr_bytes : outcome.stdout_bytes;
            std::size_t take = data->bytes.size();
            if (max_output) {
                const std::size_t held = outcome.stdout_bytes.size() + outcome.stderr_bytes.size();
                take = std::min(take, *max_output - held);
            }
            sink.append(reinterpret_cast<const char*>(data->bytes.data()), take);
            if (take < data->bytes.size() && !outcome.cut_short) {
                outcome.cut_short = true;
                (*channel)->close();
            }
        } else if (auto* status = std::get_if<ChannelExitStatus>(&event)) {
            outcome.exit_status = static_cast<std::uint32_t>(status->status);
        } else if (const auto* closed = std::get_if<ChannelClosed>(&event)) {
            // A connection that ended under the command leaves its output cut off at some
            // unknown point: that is a failure, not an outcome to parse.
            if (!closed->error.empty() && !outcome.cut_short) return fail(closed->error);
            return outcome;
        }
    }
}

std::string command_failure_text(std::string_view stderr_bytes, std::optional<std::uint32_t> exit_status) {
    std::string error = trim_unicode_space(utf8_lossy(stderr_bytes));
    if (!error.empty()) return error;
    const std::string status = exit_status ? "Some(" + std::to_string(*exit_status) + ")" : "None";
    return "command failed (exit " + status + ")";
}

Result<std::string> check_output(const CommandOutcome& outcome) {
    if (outcome.exit_status && *outcome.exit_status == 0) return utf8_lossy(outcome.stdout_bytes);
    return fail(command_failure_text(outcome.stderr_bytes, outcome.exit_status));
}

Result<std::string> command_output(Connection& connection, const std::string& command) {
    auto outcome = run_remote_command(connection, command, max_command_output);
    if (!outcome) return std::move(outcome).take_error();
    if (outcome->cut_short) return fail("the command's output is longer than 32 MiB");
    return check_output(*outcome);
}

}  // namespace quillon
