#include "platform/paths.h"

#include "core/identity.h"
#include "core/os_error.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

namespace {

std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

// What keeps `status` (of lstat) from being a folder of this user's alone; empty when nothing.
std::string not_private_because(const struct stat& status) {
    if (S_ISLNK(status.st_mode)) return "is a link";
    if (!S_ISDIR(status.st_mode)) return "is not a folder";
    if (status.st_uid != ::geteuid()) return "belongs to another user";
    if ((status.st_mode & 0777) != 0700) return "may be entered by other users";
    return {};
}

// $XDG_RUNTIME_DIR/quillon when that folder is set and this user's alone, else a folder named
// with the user's id in the shared temporary folder.
std::filesystem::path private_temp_dir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat status {};
        if (::lstat(runtime, &status) == 0 && not_private_because(status).empty())
            return std::filesystem::path(runtime) / "quillon";
    }
    return std::filesystem::path(QDir::tempPath().toStdString()) / ("quillon-" + std::to_string(::geteuid()));
}

}  // namespace

Paths default_paths() {
    const std::filesystem::path home = home_dir();
    std::filesystem::path config_base = home / ".config";
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/') config_base = xdg;
    return Paths{config_base / identity::app_id, home, private_temp_dir()};
}

Result<void> make_private_folder(const std::filesystem::path& folder) {
    const bool made = ::mkdir(folder.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) return fail(os_error(errno));
    // A folder just made may have lost bits to the umask; its owner may set them back.
    if (made && ::chmod(folder.c_str(), 0700) != 0) return fail(os_error(errno));
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return fail(os_error(errno));
    if (const std::string why = not_private_because(status); !why.empty())
        return fail(folder.string() + " " + why + ", so it cannot hold private copies");
    return {};
}

std::filesystem::path local_path(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string path_text(const std::filesystem::path& path) { return path.string(); }

}  // namespace quillon
