/*
 * Checks each local path for being a folder, giving one answer per path, in the same order.
 */
#include "files/local_files.h"

#include "platform/paths.h"

#include <filesystem>

namespace quillon {

std::vector<bool> local_is_dir(const std::vector<std::string>& paths) {
    std::vector<bool> out;
    out.reserve(paths.size());
    for (const std::string& path : paths) {
        std::error_code ec;
        // The path's bytes are read as UTF-8, and errors give false instead of throwing.
        out.push_back(std::filesystem::is_directory(
            std::filesystem::path(std::u8string(path.begin(), path.end())), ec));
    }
    return out;
}

}  // namespace quillon
