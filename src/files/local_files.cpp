#include "files/local_files.h"

#include "core/commands.h"
#include "platform/paths.h"

#include <filesystem>

namespace quillon {

std::vector<bool> local_is_dir(const std::vector<std::string>& paths) {
    std::vector<bool> out;
    out.reserve(paths.size());
    for (const std::string& path : paths) {
        std::error_code ec;
        out.push_back(std::filesystem::is_directory(
            std::filesystem::path(std::u8string(path.begin(), path.end())), ec));
    }
    return out;
}

void register_local_file_commands(CommandTable& table) {
    table.add({"local_is_dir",
               {{"paths", ArgKind::StringArray}},
               RunMode::Direct,
               [](const Args& args, CommandContext&) -> Result<Json> {
                   Json out = Json::array();
                   for (bool is_dir : local_is_dir(args.strings("paths"))) out.push_back(is_dir);
                   return out;
               }});
}

}  // namespace quillon
