#include "files/transfer.h"

#include "ssh/session.h"
#include "core/page_channel.h"
#include "files/replace_file.h"
#include "files/scp.h"
#include "files/shell_quote.h"
#include "files/tree_transfer.h"
#include "platform/paths.h"
#include "ssh/connection.h"
#include "ssh/remote_command.h"
#include "ssh/sftp_ops.h"
#include "ssh/ssh_channel.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <optional>
#include <vector>

namespace quillon {

namespace fs = std::filesystem;

namespace {

std::string qt_text(const QString& text) { return text.toStdString(); }

QString qt_path(const fs::path& path) { return QString::fromStdString(path_text(path)); }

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

// Where a download writes. Unless replacing `local` would change more than its content, that
// is a fresh temporary file beside it which takes its place once every byte has arrived;
// dropped before commit() it is removed, and `local` stays as it was. Otherwise it is `local`
// itself, written in place, which a failure leaves as far as it was written.
class LocalDestination {
public:
    explicit LocalDestination(fs::path local) : local_(std::move(local)) {}
    LocalDestination(const LocalDestination&) = delete;
    LocalDestination& operator=(const LocalDestination&) = delete;
    ~LocalDestination() {
        if (temporary_) discard_temporary();
    }

    Result<void> open() {
        if (open_temporary()) return {};
        file_.setFileName(qt_path(local_));
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) return local_error(local_, file_);
        return {};
    }

    QFile& file() { return file_; }

    // Flushes the bytes and, for a temporary file, renames it over `local`.
    Result<void> commit() {
        if (!file_.flush()) return fail(qt_text(file_.errorString()));
        if (!temporary_) return {};
        file_.close();
        if (file_.error() != QFileDevice::NoError) return fail(qt_text(file_.errorString()));
        std::error_code ec;
        fs::rename(*temporary_, local_, ec);
        if (ec) return fail(path_text(local_) + ": " + ec.message());
        temporary_.reset();
        return {};
    }

private:
    // Opens the temporary file when `local` is missing, or is a regular file with no other
    // link that we may write and the new file gets its owner and group and takes its
    // permissions. False (and nothing left behind) otherwise, also when the folder refuses it.
    bool open_temporary() {
        std::error_code ec;
        // A missing file is reported both as its type and as an error.
        const fs::file_status status = fs::symlink_status(local_, ec);
        const bool exists = status.type() != fs::file_type::not_found;
        if (ec && exists) return false;
        if (exists && (!fs::is_regular_file(status) || fs::hard_link_count(local_, ec) != 1 || ec ||
                       !QFileInfo(qt_path(local_)).isWritable())) {
            return false;
        }
        const fs::path temporary = local_temporary_sibling(local_);
        file_.setFileName(qt_path(temporary));
        if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
        temporary_ = temporary;
        if (exists) {
            fs::permissions(temporary, status.permissions(), ec);
            const QFileInfo old(qt_path(local_));
            const QFileInfo fresh(qt_path(temporary));
            if (ec || old.ownerId() != fresh.ownerId() || old.groupId() != fresh.groupId()) {
                discard_temporary();
                return false;
            }
        }
        return true;
    }

    void discard_temporary() {
        file_.close();
        std::error_code ec;
        fs::remove(*temporary_, ec);
        temporary_.reset();
    }

    fs::path local_;
    std::optional<fs::path> temporary_;  // set while the bytes go to a temporary file
    QFile file_;
};

Result<std::unique_ptr<SshChannel>> exec_channel(const Session& session, const std::string& command) {
    auto channel = session.connection->open_channel();
    if (!channel) return std::move(channel).take_error();
    if (auto sent = (*channel)->request_exec(command); !sent) return std::move(sent).take_error();
    return channel;
}

Result<void> download_sftp(const Session& session, const std::string& remote, QFile& file,
                           const Progress& progress) {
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
        if (progress) progress(done, total);
    }
    // Every byte has arrived: a failed close of a file opened for reading loses nothing.
    (void)opened->close();
    return {};
}

Result<void> download_scp(const Session& session, const std::string& remote, QFile& file,
                          const Progress& progress) {
    auto channel = exec_channel(session, "scp -f " + shell_quote(remote));
    if (!channel) return std::move(channel).take_error();
    SshChannelStream stream(**channel);
    auto received = scp_download(
        stream, [&](std::span<const std::uint8_t> bytes) { return write_local(file, bytes); },
        [&](std::uint64_t done, std::uint64_t total) {
            if (progress) progress(done, total);
        });
    (*channel)->close();
    return received;
}

// A temporary file beside a remote upload target, which the probe created empty and private
// on the server, and the mode the new file is to have.
struct RemoteReplace {
    std::string temporary;
    std::uint32_t mode = 0;
};

// Asks the server whether `remote` may be replaced rather than written in place and, if so,
// has it create the temporary file. A new file gets `new_file_mode` less the umask, as the
// server would give it when written directly. Nothing when the answer is no or cannot be had.
// The server's own shell decides in both modes, over one exec channel: SFTP attributes carry
// no link count, and comparing the owner `ls -ln` shows with `id -u` needs no guess at which
// user the SFTP server writes as. An account that runs no commands answers nothing usable, so
// its files are written in place.
std::optional<RemoteReplace> prepare_replace(const Session& session, const std::string& remote,
                                             std::uint32_t new_file_mode) {
    auto temporary = remote_temporary_sibling(remote);
    if (!temporary) return std::nullopt;
    auto outcome = run_remote_command(*session.connection, replace_probe_command(remote, *temporary));
    if (!outcome) return std::nullopt;
    auto probe = parse_replace_probe(outcome->stdout_bytes);
    if (!probe) {
        if (probe_created_temporary(outcome->stdout_bytes))
            (void)run_remote_command(*session.connection, remove_file_command(*temporary));
        return std::nullopt;
    }
    return RemoteReplace{*temporary, probe->mode ? *probe->mode : new_file_mode & ~probe->umask};
}

// Copies the local file to the open remote file and closes it.
Result<void> copy_to_sftp(SftpFile& remote_file, QFile& file,
                          const std::function<void(std::uint64_t)>& on_progress) {
    std::vector<std::uint8_t> buffer(CHUNK_SIZE);
    std::uint64_t done = 0;
    for (;;) {
        auto got = read_local(file, buffer);
        if (!got) return std::move(got).take_error();
        if (*got == 0) break;
        if (auto sent = remote_file.write(std::span<const std::uint8_t>(buffer.data(), *got)); !sent)
            return sent;
        done += *got;
        if (on_progress) on_progress(done);
    }
    // Writes are pipelined: the server's verdict on the last of them comes with the close.
    return remote_file.close();
}

// Uploads into the temporary file, gives it its mode and renames it over `remote`; on any
// failure the temporary file is removed, as far as the server still answers.
Result<void> upload_sftp_replacing(const Session& session, const std::string& remote,
                                   const RemoteReplace& replace, SftpFile& opened, QFile& file,
                                   const std::function<void(std::uint64_t)>& on_progress) {
    SftpClient& client = *session.sftp;
    Result<void> outcome = copy_to_sftp(opened, file, on_progress);
    if (outcome) {
        SftpAttributes attributes;
        attributes.flags = sftp_attr_permissions;
        attributes.permissions = replace.mode;
        if (auto set = sftp_setstat(client, replace.temporary, attributes); !set) {
            outcome = fail(remote + ": " + set.error());
        } else if (auto renamed = sftp_posix_rename(client, replace.temporary, remote); !renamed) {
            outcome = fail(remote + ": " + renamed.error());
        }
    }
    if (!outcome) (void)sftp_remove(client, replace.temporary);
    return outcome;
}

Result<void> upload_sftp(const Session& session, const std::string& remote, QFile& file,
                         const std::function<void(std::uint64_t)>& on_progress) {
    // Only a rename that replaces the old file in one step keeps it safe until the end.
    if (session.sftp->has_extension(sftp_posix_rename_extension)) {
        if (auto replace = prepare_replace(session, remote, 0666)) {
            auto opened =
                SftpFile::open(session.sftp, replace->temporary, sftp_open_write | sftp_open_truncate);
            if (opened) return upload_sftp_replacing(session, remote, *replace, *opened, file, on_progress);
            (void)run_remote_command(*session.connection, remove_file_command(replace->temporary));
        }
    }
    auto opened =
        SftpFile::open(session.sftp, remote, sftp_open_write | sftp_open_create | sftp_open_truncate);
    if (!opened) return fail(remote + ": " + opened.error());
    return copy_to_sftp(*opened, file, on_progress);
}

// Sends the local file to `scp -t` writing `target`, announced as `name`.
Result<void> send_scp(const Session& session, const std::string& target, const std::string& name, QFile& file,
                      std::uint64_t size, const std::function<void(std::uint64_t)>& on_progress) {
    auto channel = exec_channel(session, "scp -t " + shell_quote(target));
    if (!channel) return std::move(channel).take_error();
    SshChannelStream stream(**channel);
    auto sent = scp_upload(
        stream, name, size, [&](std::span<std::uint8_t> buffer) { return read_local(file, buffer); },
        [&](std::uint64_t done, std::uint64_t) {
            if (on_progress) on_progress(done);
        });
    (*channel)->close();
    return sent;
}

Result<void> upload_scp(const Session& session, const std::string& remote, QFile& file, std::uint64_t size,
                        const std::function<void(std::uint64_t)>& on_progress) {
    auto name = scp_upload_name(remote);
    if (!name) return std::move(name).take_error();
    auto replace = prepare_replace(session, remote, 0644);
    if (!replace) return send_scp(session, remote, *name, file, size, on_progress);

    // `scp -t` keeps the mode of the file it writes into, so the temporary file stays private
    // until the finishing line gives it its mode and renames it (or removes it on failure).
    auto sent = send_scp(session, replace->temporary, *name, file, size, on_progress);
    if (!sent) {
        (void)run_remote_command(*session.connection, remove_file_command(replace->temporary));
        return sent;
    }
    auto finished = run_remote_command(*session.connection,
                                       replace_finish_command(replace->temporary, remote, replace->mode));
    if (!finished) return std::move(finished).take_error();
    if (auto checked = check_output(*finished); !checked) return std::move(checked).take_error();
    return {};
}

}  // namespace

Result<void> fs_upload(const Session& session, const std::string& local, const std::string& remote,
                       const Progress& progress) {
    std::error_code error;
    const std::uintmax_t total = fs::file_size(local_path(local), error);
    if (error) return fail(local + ": " + error.message());
    return upload_file(session, local_path(local), remote, [&](std::uint64_t done) {
        if (progress) progress(done, total);
    });
}

Result<void> download_file(const Session& session, const std::string& remote, const fs::path& local,
                           const Progress& progress) {
    LocalDestination destination(local);
    if (auto opened = destination.open(); !opened) return opened;
    auto copied = session.sftp ? download_sftp(session, remote, destination.file(), progress)
                               : download_scp(session, remote, destination.file(), progress);
    if (!copied) return copied;
    return destination.commit();
}

Result<void> upload_file(const Session& session, const fs::path& local, const std::string& remote,
                         const std::function<void(std::uint64_t done)>& on_progress) {
    QFile file(QString::fromStdString(path_text(local)));
    if (!file.open(QIODevice::ReadOnly)) return local_error(local, file);
    const auto size = static_cast<std::uint64_t>(file.size());
    if (session.sftp) return upload_sftp(session, remote, file, on_progress);
    return upload_scp(session, remote, file, size, on_progress);
}

}  // namespace quillon
