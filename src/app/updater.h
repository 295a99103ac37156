#pragma once

#include "core/json.h"
#include "core/result.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class QNetworkAccessManager;

namespace quillon {

class PageChannel;
class TaskPool;

// Where updates come from and what they replace.
struct UpdaterConfig {
    QString endpoint;        // the manifest's HTTPS address
    std::string public_key;  // the minisign public key (Base64 text of the key file)
    QString ca_file;         // a PEM file of further trusted certificate authorities, or empty
    QString program_dir;     // the folder the running program lies in
    QString program_name;    // the executable's file name in that folder
    std::string current_version;
};

// The build's settings, overridden for tests by QL_UPDATE_ENDPOINT, QL_UPDATE_PUBKEY and
// QL_UPDATE_CA; the program's own folder and version.
UpdaterConfig updater_config();

// The file at the top of the portable archive that marks a folder as that archive unpacked and
// lists the package's own files (see platform/portable_folder.h).
std::string_view portable_marker_name();

// True for a program installed by the system's package manager (below /usr), which the
// updater never overwrites.
bool managed_by_package_manager(const QString& program_dir);

// Checks the signed update manifest, downloads and verifies a package, and installs it over
// the portable folder the program runs from, replacing only the package's own files. Lives on the GUI thread:
// answers come through the callbacks there; verifying and unpacking run on worker threads.
class Updater : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(Result<Json>)>;

    explicit Updater(UpdaterConfig config, QObject* parent = nullptr);
    ~Updater() override;

    // null when the installed version is current, else {rid, version, currentVersion, date, body}.
    void check(int timeout_ms, Done done);
    // Downloads the package of update `rid` into a temporary file, no more than the manifest's
    // size, and verifies its signature, whose trusted comment must name the update's version
    // and file; `events` gets "Started", "Progress" per chunk, then "Finished".
    void download(std::uint64_t rid, int timeout_ms, std::shared_ptr<PageChannel> events, Done done);
    // Replaces the files of the downloaded package in the program's folder, which must be a
    // portable folder (platform/portable_folder.h); the user's files there stay.
    void install(std::uint64_t rid, Done done);
    // Forgets update `rid` and its download.
    void close(std::uint64_t rid);

private:
    struct Pending;

    UpdaterConfig config_;
    QNetworkAccessManager* network_;
    std::unique_ptr<TaskPool> tasks_;
    std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
    std::uint64_t next_rid_ = 1;
};

}  // namespace quillon
