#include "core/commands.h"
#include "files/local_files.h"

namespace quillon {

CommandTable make_command_table() {
    CommandTable table;
    register_local_file_commands(table);
    return table;
}

}  // namespace quillon
