#include "files/transfer.h"

#include "core/app_state.h"
#include "core/channel.h"
#include "core/commands.h"
#include "files/scp.h"
#include "files/shell_quote.h"
#include "files/tree_transfer.h"
#include "platform/paths.h"
#include "ssh/connection.h"
#include "ssh/sftp_ops.h"

#include <QFile>

#include <cstring>
#include <vector>

namespace quillon {

namespace fs = std::filesystem;

namespace {

std::string qt_text(const QString& text) { return text.toStdString(); }

Error local_error(const fs::path& local, const QFile& file) {
    return fail(path_text(local) + ": " + qt_text(file.errorString()));
}

Result<void> write_local(QFile& file, std::span<const std::uint8_t> bytes) {
    const auto size = static_cast<qint64>(bytes.size());
    if (file.write(reinterpret_cast<const char*>(bytes.data()), size) != size) {
        return fail(qt_text(file.errorString()));
    }
    return {};
}

Result<std::size_t> read_local(QFile& file, std::span<std::uint8_t> buffer) {
    const qint64 got = file.read(reinterpret_cast<char*>(buffer.data()), static_cast<qint64>(buffer.size()));
    if (got < 0) return fail(qt_text(file.errorString()));
    return static_cast<std::size_t>(got);
}

Result<std::unique_ptr<RemoteChannel>> exec_channel(const Session& session, const std::string& command) {
    auto channel = session.connection->open_channel();
    if (!channel) return std::move(channel).take_error();
    if (auto sent = (*channel)->request_exec(command); !sent) return std::move(sent).take_error();
    return channel;
}

Result<void> download_sftp(const Session& session, const std::string& remote, QFile& file,
                           const std::shared_ptr<Channel>& progress) {
    auto attributes = sftp_stat(*session.sftp, remote);
    if (!attributes) return std::move(attributes).take_error();
    const std::uint64_t total = attributes->has(sftp_attr_size) ? attributes->size : 0;
    auto opened = SftpFile::open(session.sftp, remote, sftp_open_read);
    if (!opened) return fail(remote + ": " + opened.error());

    std::vector<std::uint8_t> buffer(CHUNK_SIZE);
    std::uint64_t done = 0;
    for (;;) {
        auto got = opened->read(buffer);
        if (!got) return std::move(got).take_error();
        if (*got == 0) break;
        if (auto written = write_local(file, std::span(buffer.data(), *got)); !written) return written;
        done += *got;
        if (progress) send_progress(*progress, done, total);
    }
    // Every byte has arrived: a failed close of a file opened for reading loses nothing.
    (void)opened->close();
    return {};
}

Result<void> download_scp(const Session& session, const std::string& remote, QFile& file,
                          const std::shared_ptr<Channel>& progress) {
    auto channel = exec_channel(session, "scp -f " + shell_quote(remote));
    if (!channel) return std::move(channel).take_error();
    ChannelStream stream(**channel);
    auto received = scp_download(
        stream, [&](std::span<const std::uint8_t> bytes) { return write_local(file, bytes); },
        [&](std::uint64_t done, std::uint64_t total) {
            if (progress) send_progress(*progress, done, total);
        });
    (*channel)->close();
    return received;
}

Result<void> upload_sftp(const Session& session, const std::string& remote, QFile& file,
                         const std::function<void(std::uint64_t)>& on_progress) {
    auto opened =
        SftpFile::open(session.sftp, remote, sftp_open_write | sftp_open_create | sftp_open_truncate);
    if (!opened) return fail(remote + ": " + opened.error());
    std::vector<std::uint8_t> buffer(CHUNK_SIZE);
    std::uint64_t done = 0;
    for (;;) {
        auto got = read_local(file, buffer);
        if (!got) return std::move(got).take_error();
        if (*got == 0) break;
        if (auto sent = opened->write(std::span<const std::uint8_t>(buffer.data(), *got)); !sent) return sent;
        done += *got;
        if (on_progress) on_progress(done);
    }
    // Writes are pipelined: the server's verdict on the last of them comes with the close.
    return opened->close();
}

Result<void> upload_scp(const Session& session, const std::string& remote, QFile& file, std::uint64_t size,
                        const std::function<void(std::uint64_t)>& on_progress) {
    auto name = scp_upload_name(remote);
    if (!name) return std::move(name).take_error();
    auto channel = exec_channel(session, "scp -t " + shell_quote(remote));
    if (!channel) return std::move(channel).take_error();
    ChannelStream stream(**channel);
    auto sent = scp_upload(
        stream, *name, size, [&](std::span<std::uint8_t> buffer) { return read_local(file, buffer); },
        [&](std::uint64_t done, std::uint64_t) {
            if (on_progress) on_progress(done);
        });
    (*channel)->close();
    return sent;
}

template <class Body>
CommandFn on_session(Body body) {
    return [body](const Args& args, CommandContext& context) -> Result<Json> {
        auto session = context.state.lookup_session(args.string("sessionId"));
        if (!session) return std::move(session).take_error();
        auto done = body(**session, args);
        if (!done) return std::move(done).take_error();
        return Json(nullptr);
    };
}

Result<Json> null_or(Result<void> outcome) {
    if (!outcome) return std::move(outcome).take_error();
    return Json(nullptr);
}

Result<void> fs_upload(const Session& session, const std::string& local, const std::string& remote,
                       const std::shared_ptr<Channel>& progress) {
    std::error_code error;
    const std::uintmax_t total = fs::file_size(local_path(local), error);
    if (error) return fail(local + ": " + error.message());
    return upload_file(session, local_path(local), remote, [&](std::uint64_t done) {
        if (progress) send_progress(*progress, done, total);
    });
}

}  // namespace

void send_progress(Channel& channel, std::uint64_t done, std::uint64_t total) {
    Json message = Json::object();
    message["done"] = done;
    message["total"] = total;
    (void)channel.send(message);
}

Result<void> download_file(const Session& session, const std::string& remote, const fs::path& local,
                           const std::shared_ptr<Channel>& progress) {
    // Created before anything is asked of the server; a failed transfer leaves it as far as
    // it was written.
    QFile file(QString::fromStdString(path_text(local)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return local_error(local, file);
    auto copied = session.sftp ? download_sftp(session, remote, file, progress)
                               : download_scp(session, remote, file, progress);
    const bool flushed = file.flush();
    if (!copied) return copied;
    if (!flushed) return fail(qt_text(file.errorString()));
    return {};
}

Result<void> upload_file(const Session& session, const fs::path& local, const std::string& remote,
                         const std::function<void(std::uint64_t done)>& on_progress) {
    QFile file(QString::fromStdString(path_text(local)));
    if (!file.open(QIODevice::ReadOnly)) return local_error(local, file);
    const auto size = static_cast<std::uint64_t>(file.size());
    if (session.sftp) return upload_sftp(session, remote, file, on_progress);
    return upload_scp(session, remote, file, size, on_progress);
}

void register_transfer_commands(CommandTable& table) {
    const ArgSpec session{"sessionId", ArgKind::String};
    const ArgSpec progress{"onProgress", ArgKind::Channel};
    table.add({"fs_download",
               {session, {"remote", ArgKind::String}, {"local", ArgKind::String}, progress},
               RunMode::Task,
               on_session([](const Session& s, const Args& a) {
                   return download_file(s, a.string("remote"), local_path(a.string("local")),
                                        a.channel("onProgress"));
               })});
    table.add({"fs_upload",
               {session, {"local", ArgKind::String}, {"remote", ArgKind::String}, progress},
               RunMode::Task,
               on_session([](const Session& s, const Args& a) {
                   return fs_upload(s, a.string("local"), a.string("remote"), a.channel("onProgress"));
               })});
    table.add({"fs_upload_tree",
               {session, {"locals", ArgKind::StringArray}, {"remoteDir", ArgKind::String}, progress},
               RunMode::Task,
               [](const Args& a, CommandContext& context) {
                   return null_or(fs_upload_tree(context.state, a.string("sessionId"), a.strings("locals"),
                                                 a.string("remoteDir"), a.channel("onProgress")));
               }});
    table.add({"fs_download_tree",
               {session, {"remotes", ArgKind::StringArray}, {"localDir", ArgKind::String}, progress},
               RunMode::Task,
               [](const Args& a, CommandContext& context) {
                   return null_or(fs_download_tree(context.state, a.string("sessionId"), a.strings("remotes"),
                                                   a.string("localDir"), a.channel("onProgress")));
               }});
    table.add({"fs_copy",
               {{"srcSession", ArgKind::String},
                {"srcPaths", ArgKind::StringArray},
                {"dstSession", ArgKind::String},
                {"dstDir", ArgKind::String},
                progress},
               RunMode::Task,
               [](const Args& a, CommandContext& context) {
                   return null_or(fs_copy(context.state, a.strings("srcPaths"), a.string("srcSession"),
                                          a.string("dstSession"), a.string("dstDir"),
                                          a.channel("onProgress")));
               }});
}

}  // namespace quillon
