#include "ssh/shell.h"

#include "core/thread_guard.h"
#include "core/app_state.h"
#include "core/channel.h"
#include "core/commands.h"
#include "ssh/connection.h"

#include <thread>

namespace quillon {

Result<void> ShellWriter::write(const std::vector<std::uint8_t>& bytes) {
    return channel_->write(bytes.data(), bytes.size());
}

Result<void> ShellWriter::resize(std::uint32_t cols, std::uint32_t rows) {
    return channel_->change_window(cols, rows);
}

void ShellWriter::close() { channel_->close(); }

namespace {

// Forwards every output chunk (standard output and error alike) to the page as it arrives,
// then one empty message when the output ends, and unregisters the shell.
void pump_shell_output(std::shared_ptr<RemoteChannel> channel, std::string shell_id,
                       std::shared_ptr<Channel> on_data, std::shared_ptr<ShellRegistry> shells) {
    run_guarded([&] {
        for (;;) {
            ChannelEvent event = channel->next_event();
            if (auto* data = std::get_if<ChannelData>(&event)) {
                if (!on_data->send_bytes(data->bytes)) break;
            } else if (std::holds_alternative<ChannelEof>(event) ||
                       std::holds_alternative<ChannelClosed>(event)) {
                break;
            }
        }
    });
    on_data->send_bytes({});
    shells->remove(shell_id);
}

Result<Json> shell_open(const Args& args, CommandContext& context) {
    const std::string session_id = args.string("sessionId");
    auto session = context.state.lookup_session(session_id);
    if (!session) return std::move(session).take_error();
    auto opened = (*session)->connection->open_channel();
    if (!opened) return std::move(opened).take_error();
    std::shared_ptr<RemoteChannel> channel = std::move(*opened);
    if (auto pty = channel->request_pty("xterm-256color", args.u32("cols"), args.u32("rows")); !pty) {
        return std::move(pty).take_error();
    }
    if (auto shell = channel->request_shell(); !shell) return std::move(shell).take_error();

    auto shells = context.state.shells();
    const std::string shell_id = shells->insert({session_id, std::make_shared<ShellWriter>(channel)});
    std::thread(pump_shell_output, channel, shell_id, args.channel("onData"), shells).detach();
    return shell_id;
}

Result<Json> shell_write(const Args& args, CommandContext& context) {
    auto writer = context.state.lookup_shell(args.string("shellId"));
    if (!writer) return std::move(writer).take_error();
    if (auto sent = (*writer)->write(args.bytes("data")); !sent) return std::move(sent).take_error();
    return Json(nullptr);
}

Result<Json> shell_resize(const Args& args, CommandContext& context) {
    auto writer = context.state.lookup_shell(args.string("shellId"));
    if (!writer) return std::move(writer).take_error();
    if (auto sent = (*writer)->resize(args.u32("cols"), args.u32("rows")); !sent)
        return std::move(sent).take_error();
    return Json(nullptr);
}

Result<Json> shell_close(const Args& args, CommandContext& context) {
    context.state.shells()->remove(args.string("shellId"), [](ShellWriter& writer) { writer.close(); });
    return Json(nullptr);
}

}  // namespace

void register_shell_commands(CommandTable& table) {
    table.add({"shell_open",
               {{"sessionId", ArgKind::String},
                {"cols", ArgKind::U32},
                {"rows", ArgKind::U32},
                {"onData", ArgKind::Channel}},
               RunMode::Task,
               shell_open});
    table.add({"shell_write",
               {{"shellId", ArgKind::String}, {"data", ArgKind::Bytes}},
               RunMode::Task,
               shell_write});
    table.add({"shell_resize",
               {{"shellId", ArgKind::String}, {"cols", ArgKind::U32}, {"rows", ArgKind::U32}},
               RunMode::Task,
               shell_resize});
    table.add({"shell_close", {{"shellId", ArgKind::String}}, RunMode::Task, shell_close});
}

}  // namespace quillon
