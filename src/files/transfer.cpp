#include "files/transfer.h"

#include "ssh/session.h"
#include "core/json.h"
#include "core/mutex.h"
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

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <set>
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

Error cancelled() { return fail(transfer_cancelled); }

// The fixed-name partial files this process is writing. A second transfer to the same target
// (another window, a second click) must not write into the same one: it takes a fresh
// temporary name instead and is not resumable.
class PartialClaims {
public:
    static PartialClaims& instance() {
        static PartialClaims claims;
        return claims;
    }
    bool claim(const std::string& key) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        return held_.insert(key).second;
    }
    void release(const std::string& key) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        held_.erase(key);
    }

private:
    Mutex mutex_;
    std::set<std::string> held_ GUARDED_BY(mutex_);
};

// Holds one partial file for the transfer that made it, while it lives.
class PartialClaim {
public:
    explicit PartialClaim(std::string key)
        : key_(std::move(key)), claimed_(PartialClaims::instance().claim(key_)) {}
    PartialClaim(const PartialClaim&) = delete;
    PartialClaim& operator=(const PartialClaim&) = delete;
    ~PartialClaim() {
        if (claimed_) PartialClaims::instance().release(key_);
    }
    bool claimed() const { return claimed_; }

private:
    std::string key_;
    bool claimed_;
};

// The fixed name of the partial file a resumable transfer keeps beside `target`.
std::string partial_name(const std::string& target_name) { return "." + target_name + resume_suffix; }

// What identifies the source of a resumable transfer: written beside the partial file and
// compared, byte for byte, when the transfer starts again.
std::string source_identity(const std::string& path, std::uint64_t size, std::int64_t mtime) {
    Json identity = Json::object();
    identity["path"] = path;
    identity["size"] = size;
    identity["mtime"] = mtime;
    return identity.dump() + "\n";
}

// A whole small local file, or nothing.
std::optional<std::string> read_small_local(const fs::path& path) {
    QFile file(qt_path(path));
    if (!file.open(QIODevice::ReadOnly) || file.size() > 65536) return std::nullopt;
    return file.readAll().toStdString();
}

// Where a download writes. Unless replacing `local` would change more than its content, that
// is a fresh temporary file beside it which takes its place once every byte has arrived;
// dropped before commit() it is removed, and `local` stays as it was. Otherwise it is `local`
// itself, written in place, which a failure leaves as far as it was written.
//
// Given the identity of a resumable download's source, the temporary file has a fixed name and
// the identity is written beside it; a partial file found there under the same identity is
// continued from its length, and one that was begun is kept when the download stops short.
class LocalDestination {
public:
    explicit LocalDestination(fs::path local, std::optional<std::string> identity = std::nullopt,
                              std::uint64_t total = 0)
        : local_(std::move(local)), identity_(std::move(identity)), total_(total) {}
    LocalDestination(const LocalDestination&) = delete;
    LocalDestination& operator=(const LocalDestination&) = delete;
    ~LocalDestination() {
        if (!temporary_) return;
        // A partial file with something in it is kept to be continued; an empty one is not.
        if (kept_ && file_.size() > 0) {
            file_.close();
        } else {
            discard_temporary();
        }
    }

    // Where the bytes continue: the length of a partial file being continued, else 0.
    std::uint64_t offset() const { return offset_; }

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
        if (kept_) fs::remove(source_file(), ec);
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
        if (!(identity_ && open_partial())) {
            const fs::path temporary = local_temporary_sibling(local_);
            file_.setFileName(qt_path(temporary));
            if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
            temporary_ = temporary;
        }
        const fs::path temporary = *temporary_;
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

    fs::path partial_file() const {
        return local_.parent_path() / local_path(partial_name(path_text(local_.filename())));
    }
    fs::path source_file() const {
        fs::path out = partial_file();
        out += resume_source_suffix;
        return out;
    }

    // Continues the partial file of the same source, or starts one under the fixed name with
    // the source's identity beside it. False when neither can be had.
    bool open_partial() {
        const fs::path partial = partial_file();
        const fs::path source = source_file();
        claim_ = std::make_unique<PartialClaim>("local:" + path_text(partial));
        if (!claim_->claimed()) {
            claim_.reset();
            return false;
        }
        std::error_code ec;
        const bool same_source = read_small_local(source) == identity_;
        const fs::file_status status = fs::symlink_status(partial, ec);
        if (same_source && !ec && fs::is_regular_file(status) && fs::file_size(partial, ec) <= total_ &&
            !ec) {
            file_.setFileName(qt_path(partial));
            if (file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
                offset_ = static_cast<std::uint64_t>(file_.size());
                temporary_ = partial;
                kept_ = true;
                return true;
            }
        }
        // Another source's, or unreadable: start over.
        fs::remove(partial, ec);
        fs::remove(source, ec);
        QFile identity(qt_path(source));
        if (!identity.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
        const bool written = identity.write(identity_->data(), static_cast<qint64>(identity_->size())) ==
                                 static_cast<qint64>(identity_->size()) &&
                             identity.flush();
        identity.close();
        file_.setFileName(qt_path(partial));
        if (!written || !file_.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            fs::remove(source, ec);
            return false;
        }
        temporary_ = partial;
        kept_ = true;
        return true;
    }

    void discard_temporary() {
        file_.close();
        std::error_code ec;
        fs::remove(*temporary_, ec);
        if (kept_) fs::remove(source_file(), ec);
        temporary_.reset();
    }

    fs::path local_;
    std::optional<std::string> identity_;  // the source's, for a resumable download
    std::uint64_t total_ = 0;              // the source's size: a longer partial file is not its
    std::optional<fs::path> temporary_;    // set while the bytes go to a temporary file
    bool kept_ = false;                    // the temporary file is the fixed-name partial file
    std::uint64_t offset_ = 0;
    QFile file_;
    std::unique_ptr<PartialClaim> claim_;  // released after the destructor has closed the file
};

Result<std::unique_ptr<SshChannel>> exec_channel(const Session& session, const std::string& command) {
    auto channel = session.connection->open_channel();
    if (!channel) return std::move(channel).take_error();
    if (auto sent = (*channel)->request_exec(command); !sent) return std::move(sent).take_error();
    return channel;
}

// Copies the open remote file into the destination from its offset on and commits it.
Result<void> download_sftp(SftpFile& opened, LocalDestination& destination, std::uint64_t total,
                           const Progress& progress, const CancelToken* cancel) {
    QFile& file = destination.file();
    std::vector<std::uint8_t> buffer(CHUNK_SIZE);
    std::uint64_t done = destination.offset();
    opened.start_at(done);
    opened.expect_size(total);
    for (;;) {
        if (is_cancelled(cancel)) return cancelled();
        auto got = opened.read(buffer);
        if (!got) return std::move(got).take_error();
        if (*got == 0) break;
        if (auto written = write_local(file, std::span(buffer.data(), *got)); !written) return written;
        done += *got;
        if (progress) progress(done, total);
    }
    // Every byte has arrived: a failed close of a file opened for reading loses nothing.
    (void)opened.close();
    return destination.commit();
}

Result<void> download_sftp_file(const Session& session, const std::string& remote, const fs::path& local,
                                const Progress& progress, const TransferControl& control) {
    auto attributes = sftp_stat(*session.sftp, remote);
    if (!attributes) return std::move(attributes).take_error();
    const std::uint64_t total = attributes->has(sftp_attr_size) ? attributes->size : 0;
    auto opened = SftpFile::open(session.sftp, remote, sftp_open_read);
    if (!opened) return fail(remote + ": " + opened.error());
    // Only a source whose size and modified time are known can be recognised again.
    std::optional<std::string> identity;
    if (control.resumable && attributes->has(sftp_attr_size) && attributes->has(sftp_attr_acmodtime))
        identity = source_identity(remote, attributes->size, attributes->mtime);
    LocalDestination destination(local, std::move(identity), total);
    if (auto ready = destination.open(); !ready) return ready;
    return download_sftp(*opened, destination, total, progress, control.cancel);
}

Result<void> download_scp(const Session& session, const std::string& remote, QFile& file,
                          const Progress& progress, const CancelToken* cancel) {
    auto channel = exec_channel(session, "scp -f " + shell_quote(remote));
    if (!channel) return std::move(channel).take_error();
    SshChannel& open_channel = **channel;
    // Closing the channel ends a wait for the peer; `scp -f` then ends on a broken pipe.
    const auto hook = cancel ? cancel->on_cancel([&] { open_channel.close(); }) : CancelToken::Hook();
    SshChannelStream stream(open_channel);
    auto received = scp_download(
        stream,
        [&](std::span<const std::uint8_t> bytes) -> Result<void> {
            if (is_cancelled(cancel)) return cancelled();
            return write_local(file, bytes);
        },
        [&](std::uint64_t done, std::uint64_t total) {
            if (progress) progress(done, total);
        });
    (*channel)->close();
    return unless_cancelled(cancel, std::move(received));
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
// `fixed_temporary`, when given, is the temporary file's name instead of a fresh one.
std::optional<RemoteReplace> prepare_replace(const Session& session, const std::string& remote,
                                             std::uint32_t new_file_mode,
                                             std::optional<std::string> fixed_temporary = std::nullopt) {
    auto temporary = fixed_temporary ? fixed_temporary : remote_temporary_sibling(remote);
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

// Copies the local file from `offset` on to the same offset of the open remote file and
// closes it. A cancelled copy stops sending; the handle is closed once the server has
// answered what was sent.
Result<void> copy_to_sftp(SftpFile& remote_file, QFile& file,
                          const std::function<void(std::uint64_t)>& on_progress, const CancelToken* cancel,
                          std::uint64_t offset = 0) {
    if (offset > 0 && !file.seek(static_cast<qint64>(offset))) return fail(qt_text(file.errorString()));
    remote_file.start_at(offset);
    // The file is read straight into each write request, which goes out without another copy.
    const SftpSource from_file = [&file](std::span<std::uint8_t> room) { return read_local(file, room); };
    std::uint64_t done = offset;
    for (;;) {
        if (is_cancelled(cancel)) {
            (void)remote_file.close();
            return cancelled();
        }
        auto sent = remote_file.write_from(from_file);
        if (!sent) return std::move(sent).take_error();
        if (*sent == 0) break;
        done += *sent;
        if (on_progress) on_progress(done);
    }
    // Writes are pipelined: the server's verdict on the last of them comes with the close.
    return remote_file.close();
}

// How an upload into a temporary file may be continued later.
struct UploadResume {
    bool keep = false;         // a failure keeps the temporary file and its source record
    std::string record;        // the source record's path beside it
    std::uint64_t offset = 0;  // the bytes the temporary file already holds
};

// Uploads into the temporary file, gives it its mode and renames it over `remote`; on any
// failure the temporary file is removed, as far as the server still answers, unless it is
// kept to be continued.
Result<void> upload_sftp_replacing(const Session& session, const std::string& remote,
                                   const RemoteReplace& replace, SftpFile& opened, QFile& file,
                                   const std::function<void(std::uint64_t)>& on_progress,
                                   const CancelToken* cancel, const UploadResume& resume = {}) {
    SftpClient& client = *session.sftp;
    Result<void> outcome = copy_to_sftp(opened, file, on_progress, cancel, resume.offset);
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
    if (outcome) {
        if (resume.keep) (void)sftp_remove(client, resume.record);
    } else if (!resume.keep) {
        (void)sftp_remove(client, replace.temporary);
    }
    return outcome;
}

// The fixed name of the partial file beside the remote file `remote`; nothing when `remote`
// names no file.
std::optional<std::string> remote_partial(const std::string& remote) {
    const std::size_t slash = remote.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : remote.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? remote : remote.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return folder + partial_name(name);
}

// A whole small remote file, or nothing.
std::optional<std::string> read_small_remote(const Session& session, const std::string& path) {
    auto opened = SftpFile::open(session.sftp, path, sftp_open_read);
    if (!opened) return std::nullopt;
    std::vector<std::uint8_t> buffer(4096);
    auto got = opened->read(buffer);
    if (!got || *got == buffer.size()) return std::nullopt;
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
}

// Creates the small private remote file `path` holding `text`.
bool write_small_remote(const Session& session, const std::string& path, const std::string& text) {
    SftpAttributes attributes;
    attributes.flags = sftp_attr_permissions;
    attributes.permissions = 0600;
    auto opened = SftpFile::open(session.sftp, path, sftp_open_write | sftp_open_create | sftp_open_exclusive,
                                 attributes);
    if (!opened) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (!opened->write(std::span(bytes, text.size())) || !opened->close()) {
        (void)sftp_remove(*session.sftp, path);
        return false;
    }
    return true;
}

// The identity of the local file being uploaded, for its record beside the remote partial file.
std::string local_identity(const fs::path& local, const QFile& file) {
    const QFileInfo info(file);
    return source_identity(path_text(local), static_cast<std::uint64_t>(info.size()),
                           info.lastModified().toMSecsSinceEpoch());
}

// Continues the kept partial upload of the same local file, when there is one: its record
// holds the local file's identity and the mode the new file is to have.
std::optional<Result<void>> continue_upload(const Session& session, const std::string& remote,
                                            const std::string& partial, const std::string& identity,
                                            QFile& file,
                                            const std::function<void(std::uint64_t)>& on_progress,
                                            const CancelToken* cancel) {
    const std::string record_path = partial + resume_source_suffix;
    const auto record = read_small_remote(session, record_path);
    if (!record || !record->starts_with(identity)) return std::nullopt;
    std::uint32_t mode = 0;
    const std::string mode_text = record->substr(identity.size());
    const auto [end, error] = std::from_chars(mode_text.data(), mode_text.data() + mode_text.size(), mode, 8);
    if (error != std::errc() || mode > 07777) return std::nullopt;
    auto attributes = sftp_stat(*session.sftp, partial);
    if (!attributes || !attributes->has(sftp_attr_size) ||
        attributes->size > static_cast<std::uint64_t>(file.size()))
        return std::nullopt;
    auto opened = SftpFile::open(session.sftp, partial, sftp_open_write);
    if (!opened) return std::nullopt;
    return upload_sftp_replacing(session, remote, RemoteReplace{partial, mode}, *opened, file, on_progress,
                                 cancel, UploadResume{true, record_path, attributes->size});
}

Result<void> upload_sftp(const Session& session, const fs::path& local, const std::string& remote,
                         QFile& file, const std::function<void(std::uint64_t)>& on_progress,
                         const TransferControl& control) {
    // Only a rename that replaces the old file in one step keeps it safe until the end.
    if (session.sftp->has_extension(sftp_posix_rename_extension)) {
        auto partial = control.resumable ? remote_partial(remote) : std::nullopt;
        std::optional<PartialClaim> claim;
        if (partial) {
            claim.emplace(session.server_id + ":" + *partial);
            if (!claim->claimed()) partial.reset();
        }
        std::string identity;
        if (partial) {
            identity = local_identity(local, file);
            if (auto continued =
                    continue_upload(session, remote, *partial, identity, file, on_progress, control.cancel))
                return *continued;
            // A partial file of another source, if any, goes; the new one takes its name.
            (void)sftp_remove(*session.sftp, *partial + resume_source_suffix);
            (void)sftp_remove(*session.sftp, *partial);
        }
        if (auto replace = prepare_replace(session, remote, 0666, partial)) {
            UploadResume resume;
            if (partial) {
                resume.record = *partial + resume_source_suffix;
                char mode[8];
                const auto end = std::to_chars(mode, mode + sizeof mode, replace->mode, 8).ptr;
                resume.keep =
                    write_small_remote(session, resume.record, identity + std::string(mode, end) + "\n");
            }
            auto opened =
                SftpFile::open(session.sftp, replace->temporary, sftp_open_write | sftp_open_truncate);
            if (opened)
                return upload_sftp_replacing(session, remote, *replace, *opened, file, on_progress,
                                             control.cancel, resume);
            if (resume.keep) (void)sftp_remove(*session.sftp, resume.record);
            (void)run_remote_command(*session.connection, remove_file_command(replace->temporary));
        }
    }
    auto opened =
        SftpFile::open(session.sftp, remote, sftp_open_write | sftp_open_create | sftp_open_truncate);
    if (!opened) return fail(remote + ": " + opened.error());
    return copy_to_sftp(*opened, file, on_progress, control.cancel);
}

// Sends the local file to `scp -t` writing `target`, announced as `name`.
Result<void> send_scp(const Session& session, const std::string& target, const std::string& name, QFile& file,
                      std::uint64_t size, const std::function<void(std::uint64_t)>& on_progress,
                      const CancelToken* cancel) {
    auto channel = exec_channel(session, "scp -t " + shell_quote(target));
    if (!channel) return std::move(channel).take_error();
    SshChannel& open_channel = **channel;
    // Closing the channel ends a wait for the peer; `scp -t` then reads the end of its input.
    const auto hook = cancel ? cancel->on_cancel([&] { open_channel.close(); }) : CancelToken::Hook();
    SshChannelStream stream(open_channel);
    auto sent = scp_upload(
        stream, name, size,
        [&](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
            if (is_cancelled(cancel)) return cancelled();
            return read_local(file, buffer);
        },
        [&](std::uint64_t done, std::uint64_t) {
            if (on_progress) on_progress(done);
        });
    (*channel)->close();
    return unless_cancelled(cancel, std::move(sent));
}

Result<void> upload_scp(const Session& session, const std::string& remote, QFile& file, std::uint64_t size,
                        const std::function<void(std::uint64_t)>& on_progress, const CancelToken* cancel) {
    auto name = scp_upload_name(remote);
    if (!name) return std::move(name).take_error();
    auto replace = prepare_replace(session, remote, 0644);
    if (!replace) return send_scp(session, remote, *name, file, size, on_progress, cancel);

    // `scp -t` keeps the mode of the file it writes into, so the temporary file stays private
    // until the finishing line gives it its mode and renames it (or removes it on failure).
    auto sent = send_scp(session, replace->temporary, *name, file, size, on_progress, cancel);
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
                       const Progress& progress, const TransferControl& control) {
    std::error_code error;
    const std::uintmax_t total = fs::file_size(local_path(local), error);
    if (error) return fail(local + ": " + error.message());
    return upload_file(
        session, local_path(local), remote,
        [&](std::uint64_t done) {
            if (progress) progress(done, total);
        },
        control);
}

Result<void> download_file(const Session& session, const std::string& remote, const fs::path& local,
                           const Progress& progress, const TransferControl& control) {
    if (is_cancelled(control.cancel)) return cancelled();
    if (session.sftp)
        return unless_cancelled(control.cancel,
                                download_sftp_file(session, remote, local, progress, control));
    LocalDestination destination(local);
    if (auto opened = destination.open(); !opened) return opened;
    auto copied = download_scp(session, remote, destination.file(), progress, control.cancel);
    if (!copied) return copied;
    return destination.commit();
}

Result<void> upload_file(const Session& session, const fs::path& local, const std::string& remote,
                         const std::function<void(std::uint64_t done)>& on_progress,
                         const TransferControl& control) {
    if (is_cancelled(control.cancel)) return cancelled();
    QFile file(QString::fromStdString(path_text(local)));
    if (!file.open(QIODevice::ReadOnly)) return local_error(local, file);
    const auto size = static_cast<std::uint64_t>(file.size());
    if (session.sftp)
        return unless_cancelled(control.cancel,
                                upload_sftp(session, local, remote, file, on_progress, control));
    return unless_cancelled(control.cancel,
                            upload_scp(session, remote, file, size, on_progress, control.cancel));
}

}  // namespace quillon
