#include "platform/paths.h"

#include "core/identity.h"

#include <QDir>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace quillon {

namespace {

std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

}  // namespace

Paths default_paths() {
    const std::filesystem::path home = home_dir();
    std::filesystem::path config_base = home / ".config";
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/') config_base = xdg;
    return Paths{config_base / identity::app_id, home, QDir::tempPath().toStdString()};
}

std::filesystem::path local_path(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string path_text(const std::filesystem::path& path) { return path.string(); }

}  // namespace quillon
