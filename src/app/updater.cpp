/*
 * Checks for, downloads and installs signed updates. check fetches and parses the manifest,
 * compares versions, and for a newer version stores a Pending under a fresh rid and answers a
 * handle naming it. download takes that rid, checks the signature's key, form and trusted comment,
 * then streams the package into a temporary file while hashing it, and verifies the hash at the
 * end. install runs the unpacking on the task pool and reports back through a queued call on this
 * object, and close forgets the rid and aborts its download. The busy flag of a Pending keeps a
 * download and an install of the same update from overlapping.
 */
#include "app/updater.h"

#include "core/identity.h"
#include "core/page_channel.h"
#include "core/task_pool.h"
#include "platform/minisign.h"
#include "platform/portable_folder.h"
#include "platform/update_manifest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

namespace quillon {

namespace {

// A manifest is a few kilobytes; anything far larger is not one.
constexpr qint64 max_manifest_bytes = 1 << 20;

// Picks the largest unit that divides evenly: 900000 gives "15 min", 30000 gives "30 s", 1500
// gives "1500 ms".
std::string duration_text(int ms) {
    if (ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// A GET that follows redirects only to HTTPS, trusts the extra authorities of `ca_file`, and
// is aborted after `timeout_ms` in all (the reply then carries the property "timed_out").
QNetworkReply* get(QNetworkAccessManager& network, const QString& url, const QString& ca_file,
                   int timeout_ms) {
    QNetworkRequest request{QUrl(url)};
    // This policy refuses a redirect from https to http; request_failure reports it through
    // InsecureRedirectError.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The bytes as sent: the package's length and signature are those of the file itself.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(identity::product_name) + u'/' +
                                                            QString::fromLatin1(identity::version));
    // The file's authorities are added to the default set, so the usual public authorities stay
    // trusted.
    if (!ca_file.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(QSslCertificate::fromPath(ca_file));
        request.setSslConfiguration(ssl);
    }
    QNetworkReply* reply = network.get(request);
    // Parented to the reply, so it goes away with it. It is started once and never restarted, so
    // the limit covers the whole transfer, body included, not only the wait for the first byte.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] {
        reply->setProperty("timed_out", true);
        reply->abort();
    });
    timer->start(timeout_ms);
    return reply;
}

int http_status(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Why a finished request failed, or nothing when it succeeded with 200.
std::optional<std::string> request_failure(QNetworkReply* reply, int timeout_ms) {
    // Order matters: abort() also leaves an error on the reply, so the timeout marker is read
    // first to report the real cause.
    if (reply->property("timed_out").toBool()) {
        return "the update server did not answer within " + duration_text(timeout_ms);
    }
    if (reply->error() == QNetworkReply::InsecureRedirectError) {
        return std::string("the update server redirected to an unencrypted http address");
    }
    const int status = http_status(reply);
    // A network error that comes with an HTTP status of 400 or more is reported by that status
    // below instead. For example, a 404 gives "answered HTTP 404". Status 0 means no HTTP answer
    // came.
    if (reply->error() != QNetworkReply::NoError && status < 400) {
        return "the update server could not be reached: " + reply->errorString().toStdString();
    }
    // Any other status than 200 is a failure too, for example 204 or 304.
    if (status != 200) return "the update server answered HTTP " + std::to_string(status);
    return std::nullopt;
}

#ifndef _WIN32
// Hands the package to the portable-folder installer, together with the marker file that
// identifies the folder.
Result<void> install_package(const QString& package, const QString& program_dir,
                             const QString& program_name) {
    return install_portable_package(package.toStdString(), program_dir.toStdString(),
                                    program_name.toStdString(), portable_marker_name());
}
#else
Result<void> install_package(const QString&, const QString&, const QString&) {
    return fail("installing updates is not supported on Windows yet");
}
#endif

}  // namespace

// The build's values come first; each environment variable replaces its value only when set.
// QL_UPDATE_CA gives an empty path when unset.
UpdaterConfig updater_config() {
    UpdaterConfig config;
    config.endpoint = QString::fromUtf8(QUILLON_UPDATE_ENDPOINT);
    config.public_key = QUILLON_UPDATE_PUBKEY;
    if (qEnvironmentVariableIsSet("QL_UPDATE_ENDPOINT"))
        config.endpoint = qEnvironmentVariable("QL_UPDATE_ENDPOINT");
    if (qEnvironmentVariableIsSet("QL_UPDATE_PUBKEY")) {
        config.public_key = qEnvironmentVariable("QL_UPDATE_PUBKEY").toStdString();
    }
    config.ca_file = qEnvironmentVariable("QL_UPDATE_CA");
    // The running executable's own path decides which folder an install writes into.
    const QFileInfo program(QCoreApplication::applicationFilePath());
    config.program_dir = program.absolutePath();
    config.program_name = program.fileName();
    config.current_version = identity::version;
    return config;
}

std::string_view portable_marker_name() { return QUILLON_PORTABLE_MARKER; }

// cleanPath removes "..", so "/opt/../usr/bin" counts as below /usr, while "/usrlocal" does not.
bool managed_by_package_manager(const QString& program_dir) {
    const QString path = QDir::cleanPath(QFileInfo(program_dir).absoluteFilePath());
    return path == u"/usr" || path.startsWith(u"/usr/");
}

// One offered update, from check until close. The download and install callbacks hold it by
// shared_ptr, so it outlives a close that erases it from pending_.
struct Updater::Pending {
    UpdateManifest manifest;
    std::unique_ptr<QTemporaryDir> folder;  // holds the downloaded package
    QString package;                        // its path once downloaded and verified
    QPointer<QNetworkReply> reply;          // the running download
    // Set only after all of download's checks pass, or at the start of install. It is cleared in
    // their final callback.
    bool busy = false;                      // a download or install runs
    // Set by close, so a download that ends afterwards reports the close instead of success.
    bool closed = false;                    // its handle has been released
};

Updater::Updater(UpdaterConfig config, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      network_(new QNetworkAccessManager(this)),
      tasks_(std::make_unique<TaskPool>()) {}

// Each running download is aborted before the members it uses are destroyed.
Updater::~Updater() {
    for (auto& [rid, pending] : pending_) {
        if (pending->reply) pending->reply->abort();
    }
    // A running install uses this object's callbacks: it ends first.
    tasks_->wait_for(std::chrono::minutes(1));
}

void Updater::check(int timeout_ms, Done done) {
    // Refused before any request is made, so an endpoint override to plain http never goes out.
    if (!config_.endpoint.startsWith(u"https://")) return done(fail("the update address is not HTTPS"));
    QNetworkReply* reply = get(*network_, config_.endpoint, config_.ca_file, timeout_ms);
    // size() counts the bytes buffered so far. The body is only read in finished, so this grows
    // with the transfer and stops it once past 1 MiB.
    connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        if (reply->size() > max_manifest_bytes) {
            reply->setProperty("too_large", true);
            reply->abort();
        }
    });
    // With this as the context object, the handler no longer runs once the Updater is gone.
    connect(reply, &QNetworkReply::finished, this, [this, reply, timeout_ms, done = std::move(done)] {
        reply->deleteLater();
        // Checked before request_failure, because the abort also leaves an error on the reply.
        if (reply->property("too_large").toBool()) return done(fail("the update manifest is too large"));
        if (auto failure = request_failure(reply, timeout_ms)) return done(fail(*failure));
        const QByteArray body = reply->readAll();
        auto manifest =
            parse_update_manifest(std::string_view(body.constData(), body.size()), update_platform());
        if (!manifest) return done(std::move(manifest).take_error());
        const auto offered = parse_version(manifest->version);
        const auto installed = parse_version(config_.current_version);
        if (!offered || !installed) return done(fail("the update's version cannot be compared"));
        const int order = compare_versions(*offered, *installed);
        // The same version answers null, and no rid is made.
        if (order == 0) return done(Json(nullptr));
        if (order < 0) {
            return done(fail("the update server offers version " + manifest->version +
                             ", older than the installed " + config_.current_version));
        }
        // Rids start at 1 and only grow, so a closed rid is never handed out again.
        const std::uint64_t rid = next_rid_++;
        auto pending = std::make_shared<Pending>();
        pending->manifest = std::move(manifest).value();
        Json handle = Json::object();
        handle["rid"] = rid;
        handle["version"] = pending->manifest.version;
        handle["currentVersion"] = config_.current_version;
        // A date or notes missing from the manifest become null in the handle.
        handle["date"] = pending->manifest.pub_date ? Json(*pending->manifest.pub_date) : Json(nullptr);
        handle["body"] = pending->manifest.notes ? Json(*pending->manifest.notes) : Json(nullptr);
        pending_.emplace(rid, std::move(pending));
        done(std::move(handle));
    });
}

void Updater::download(std::uint64_t rid, int timeout_ms, std::shared_ptr<PageChannel> events, Done done) {
    auto found = pending_.find(rid);
    if (found == pending_.end()) return done(fail("no such update"));
    std::shared_ptr<Pending> pending = found->second;
    // A second download while one runs is refused. A later one, after the first has ended, starts
    // over.
    if (pending->busy) return done(fail("the update is being downloaded or installed already"));
    // Whatever can be checked of the signature is, before a byte is fetched: its key, its form,
    // and its signed comment naming this version and file.
    auto public_key = parse_minisign_public_key(config_.public_key);
    // Key and signature are checked before any byte is fetched, so a bad key or signature fails
    // without network use.
    if (!public_key) return done(std::move(public_key).take_error());
    auto signature = parse_minisign_signature(pending->manifest.signature);
    if (!signature) return done(std::move(signature).take_error());
    if (auto ahead = verify_minisign_ahead(*public_key, *signature); !ahead) return done(fail(ahead.error()));
    const std::string comment = update_trusted_comment(pending->manifest);
    // The comment must equal the expected one exactly, so a valid signature made for another
    // version or file is refused.
    if (signature->trusted_comment != comment) {
        return done(fail("the update's signature is for \"" + signature->trusted_comment + "\", not for \"" +
                         comment + "\""));
    }
    // A repeated download starts from scratch: the old path is cleared, and replacing the folder
    // removes the previous one with its file.
    pending->package.clear();
    pending->folder = std::make_unique<QTemporaryDir>();
    if (!pending->folder->isValid()) {
        return done(fail("cannot make a temporary folder: " + pending->folder->errorString().toStdString()));
    }
    // Shared by both handlers, so the file stays open until the last of them is done with it.
    auto file = std::make_shared<QFile>(pending->folder->filePath(QStringLiteral("package")));
    if (!file->open(QIODevice::WriteOnly)) {
        return done(fail("cannot write the update: " + file->errorString().toStdString()));
    }
    // Set only after every check above has passed, so an early failure leaves the update free for
    // another try.
    pending->busy = true;
    QNetworkReply* reply =
        get(*network_, QString::fromStdString(pending->manifest.url), config_.ca_file, timeout_ms);
    // A QPointer, so close and the destructor see null once the reply has been deleted.
    pending->reply = reply;

    // State shared by the readyRead and finished handlers, which both feed their chunks through
    // take.
    struct Progress {
        bool started = false;
        bool write_failed = false;
        bool too_long = false;
        std::uint64_t received = 0;
        MinisignHash hash;  // of the bytes received, as they come
    };
    const std::uint64_t size = pending->manifest.size;
    auto progress = std::make_shared<Progress>();
    // Sends "Started" once, on the first data or at the finish, with the Content-Length header or
    // null.
    auto start = [reply, events, progress] {
        if (progress->started) return;
        progress->started = true;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (events) {
            events->send(Json{
                {"event", "Started"},
                {"data", {{"contentLength", length.isValid() ? Json(length.toLongLong()) : Json(nullptr)}}}});
        }
    };
    // Writes and hashes a chunk; more than the manifest's size stops the download.
    auto take = [reply, file, events, progress, size](const QByteArray& chunk) {
        if (chunk.isEmpty()) return;
        // Written as a subtraction so the sum cannot overflow; received never exceeds size. For
        // example, with size 1000 and received 900, a 200-byte chunk exceeds the remaining 100 and
        // aborts.
        if (static_cast<std::uint64_t>(chunk.size()) > size - progress->received) {
            progress->too_long = true;
            reply->abort();
            return;
        }
        // A short write also aborts. finished reports the file's error text.
        if (file->write(chunk) != chunk.size()) {
            progress->write_failed = true;
            reply->abort();
            return;
        }
        progress->hash.update({reinterpret_cast<const std::uint8_t*>(chunk.constData()),
                               static_cast<std::size_t>(chunk.size())});
        progress->received += chunk.size();
        if (events) events->send(Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
    };
    // The body of an answer other than 200 is never written or hashed. After a failure, further
    // data is ignored until finished.
    connect(reply, &QNetworkReply::readyRead, reply, [reply, progress, start, take] {
        if (http_status(reply) != 200 || progress->write_failed || progress->too_long) return;
        start();
        take(reply->readAll());
    });
    connect(reply, &QNetworkReply::finished, this,
            [reply, file, events, progress, start, take, pending, size, timeout_ms, key = *public_key,
             signature = *signature, done = std::move(done)] {
                reply->deleteLater();
                auto end = [pending, done](Result<Json> result) {
                    pending->busy = false;
                    done(std::move(result));
                };
                // close set this before aborting, so the abort's finish reports the close and not
                // the network error.
                if (pending->closed) return end(fail("the update was closed"));
                if (progress->write_failed) {
                    return end(fail("cannot write the update: " + file->errorString().toStdString()));
                }
                const auto too_long = [&] {
                    return fail("the update package is longer than the " + std::to_string(size) +
                                " bytes the manifest gives");
                };
                // Checked before the network result, because the abort set an error on the reply.
                if (progress->too_long) return end(too_long());
                // A connection that ends before the manifest's size is a cut download.
                if (reply->error() == QNetworkReply::RemoteHostClosedError && http_status(reply) == 200 &&
                    progress->received < size) {
                    return end(fail("the download was cut off after " + std::to_string(progress->received) +
                                    " of " + std::to_string(size) + " bytes"));
                }
                if (auto failure = request_failure(reply, timeout_ms)) return end(fail(*failure));
                // The last bytes may arrive with finished rather than through readyRead, so they
                // are taken here. start also covers a body that arrived only now.
                start();
                take(reply->readAll());
                if (progress->write_failed) {
                    return end(fail("cannot write the update: " + file->errorString().toStdString()));
                }
                if (progress->too_long) return end(too_long());
                // For example, with size 1000 and 990 bytes received, the package is reported as
                // short.
                if (progress->received < size) {
                    return end(fail("the update package is " + std::to_string(progress->received) +
                                    " bytes, shorter than the " + std::to_string(size) +
                                    " bytes the manifest gives"));
                }
                // Flushed and closed before verifying, so the file is complete before its path is
                // recorded.
                if (!file->flush())
                    return end(fail("cannot write the update: " + file->errorString().toStdString()));
                file->close();
                // Verifies the hash accumulated in take over the bytes as written, so the file is
                // not read again.
                if (auto verified = verify_minisign_hash(key, signature, progress->hash.finish());
                    !verified) {
                    return end(fail(verified.error()));
                }
                // Only a verified package gets a path, and install requires one.
                pending->package = file->fileName();
                if (events) events->send(Json{{"event", "Finished"}});
                end(Json(nullptr));
            });
}

void Updater::install(std::uint64_t rid, Done done) {
    auto found = pending_.find(rid);
    if (found == pending_.end()) return done(fail("no such update"));
    std::shared_ptr<Pending> pending = found->second;
    // Checked before busy and before the download state, so a program under a package manager is
    // refused even when a package is ready.
    if (managed_by_package_manager(config_.program_dir)) {
        return done(fail(std::string(identity::product_name) +
                         " was installed by the system's package manager, which updates it"));
    }
    if (pending->busy) return done(fail("the update is being downloaded or installed already"));
    if (pending->package.isEmpty()) return done(fail("the update has not been downloaded"));
    pending->busy = true;
    // Runs on a worker thread. The captured pending keeps the package path valid even if the
    // update is closed meanwhile.
    tasks_->spawn([this, pending, dir = config_.program_dir, name = config_.program_name, done] {
        auto installed = install_package(pending->package, dir, name);
        // Queued to this object's thread, so busy and done are used there and not on the worker.
        QMetaObject::invokeMethod(
            this,
            [pending, done, installed = std::move(installed)] {
                pending->busy = false;
                done(installed ? Result<Json>(nullptr) : Result<Json>(fail(installed.error())));
            },
            Qt::QueuedConnection);
    });
}

// An unknown rid is ignored.
void Updater::close(std::uint64_t rid) {
    auto found = pending_.find(rid);
    if (found == pending_.end()) return;
    std::shared_ptr<Pending> pending = found->second;
    pending_.erase(found);
    // Set before the abort, so the download's finish handler already sees the update as closed.
    pending->closed = true;
    if (pending->reply) pending->reply->abort();
}

}  // namespace quillon
