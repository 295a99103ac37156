/*
 * Keeps the saved server list in servers.json and the server passwords in the credential store
 * under credential_service, keyed by server id. Reads go through load_servers and parse_servers
 * without a lock. save_server and delete_server hold catalogue_lock around their whole load,
 * change and save_servers cycle. save_servers writes a temporary file and renames it over
 * servers.json. A password is stored before the list is saved and deleted after it.
 */
#include "servers/catalogue.h"

#include "core/ids.h"
#include "platform/credentials.h"
#include "servers/connect.h"

#include <QFile>

#include <algorithm>
#include <string_view>

namespace quillon {

namespace fs = std::filesystem;

namespace {

std::string qt_text(const QString& text) { return text.toStdString(); }

// Opens with truncation, writes everything and flushes, then checks the error state again after
// close, since a failure can surface at any of these steps. Returns Qt's message alone.
Result<void> write_whole_file(const fs::path& path, std::string_view text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(qt_text(file.errorString()));
    const auto size = static_cast<qint64>(text.size());
    if (file.write(text.data(), size) != size || !file.flush()) return fail(qt_text(file.errorString()));
    file.close();
    if (file.error() != QFileDevice::NoError) return fail(qt_text(file.errorString()));
    return {};
}

}  // namespace

Result<fs::path> servers_path(const Paths& paths) {
    if (paths.config_dir.empty()) return fail("the application configuration folder is unknown");
    return paths.config_dir / "servers.json";
}

Result<std::vector<Server>> load_servers(const fs::path& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::error_code ec;
        // Only a missing file counts as an empty catalogue; a file that exists but cannot be
        // opened fails.
        if (fs::status(path, ec).type() == fs::file_type::not_found) return std::vector<Server>{};
        return fail(path_text(path) + ": " + qt_text(file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(path_text(path) + ": " + qt_text(file.errorString()));
    auto servers = parse_servers(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!servers) return fail(path_text(path) + ": " + servers.error());
    return servers;
}

Result<void> save_servers(const fs::path& path, const std::vector<Server>& servers) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return fail(ec.message());
    }
    fs::path temporary = path;
    // replace_extension swaps ".json" for ".json.tmp", so the new list is written first to
    // servers.json.tmp in the same folder.
    temporary.replace_extension("json.tmp");
    if (auto written = write_whole_file(temporary, format_servers(servers)); !written) return written;
    // The rename is the one step that changes servers.json, and it replaces the file at once.
    fs::rename(temporary, path, ec);
    if (ec) return fail(ec.message());
    return {};
}

Result<Server> find_server(const Paths& paths, const std::string& id) {
    auto path = servers_path(paths);
    if (!path) return std::move(path).take_error();
    auto servers = load_servers(*path);
    if (!servers) return std::move(servers).take_error();
    // The first record with an equal id wins.
    auto it = std::find_if(servers->begin(), servers->end(), [&](const Server& s) { return s.id == id; });
    if (it == servers->end()) return fail("unknown server " + id);
    return *it;
}

Result<std::vector<Server>> saved_jump_chain(const Paths& paths, const Server& server) {
    if (!server.jump_host) return std::vector<Server>();
    auto path = servers_path(paths);
    if (!path) return std::move(path).take_error();
    auto catalogue = load_servers(*path);
    if (!catalogue) return std::move(catalogue).take_error();
    return jump_chain(*catalogue, server);
}

std::optional<std::string> read_password(const std::string& id) {
    auto secret = read_secret(credential_service, id);
    if (!secret) return std::nullopt;
    return std::move(*secret);
}

std::mutex& catalogue_lock() {
    static std::mutex lock;
    return lock;
}

Result<Server> save_server(const Paths& paths, Server server, const std::optional<std::string>& password) {
    // A new server gets its id before its password is stored, because the id is the store's
    // account name.
    if (server.id.empty()) server.id = new_id();
    // An absent or empty password leaves the store alone, so a saved one is kept.
    if (password && !password->empty()) {
        // The password is stored before the lock is taken and before the list is read.
        auto stored = store_secret(credential_service, server.id, *password);
        if (!stored) return fail("keychain: " + stored.error());
    }
    auto path = servers_path(paths);
    if (!path) return std::move(path).take_error();

    // The lock spans load through save, so two saves in this process cannot both read the old list
    // and drop each other's change.
    std::lock_guard lock(catalogue_lock());
    auto servers = load_servers(*path);
    if (!servers) return std::move(servers).take_error();
    auto it =
        std::find_if(servers->begin(), servers->end(), [&](const Server& s) { return s.id == server.id; });
    // A server whose id is already saved is replaced in place, keeping its position; a new one is
    // appended.
    if (it != servers->end()) {
        *it = server;
    } else {
        servers->push_back(server);
    }
    if (auto saved = save_servers(*path, *servers); !saved) return std::move(saved).take_error();
    // Returns the record as saved, including any id assigned above.
    return server;
}

Result<void> delete_server(const Paths& paths, const std::string& id) {
    auto path = servers_path(paths);
    if (!path) return std::move(path).take_error();
    {
        // The inner block releases the lock before the credential store is called.
        std::lock_guard lock(catalogue_lock());
        auto servers = load_servers(*path);
        if (!servers) return std::move(servers).take_error();
        std::erase_if(*servers, [&](const Server& s) { return s.id == id; });
        // Written even when nothing was removed: the file then exists, as "[]" at the least.
        if (auto saved = save_servers(*path, *servers); !saved) return saved;
    }
    // A credential that cannot be deleted (or was never there) is left alone.
    (void)delete_secret(credential_service, id);
    return {};
}

}  // namespace quillon
