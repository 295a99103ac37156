#pragma once

#include "commands/command_table.h"
#include "core/json.h"

#include <optional>
#include <string>

namespace quillon {

// The native file dialogs of the window services. Each opens without blocking and answers
// through `reply` once the user is done: the chosen path (or paths, with "multiple"), or null
// when the dialog was cancelled. Options: "title", "defaultPath", and for opening
// "directory" and "multiple".
void open_file_dialog(const Json& options, Reply reply);
void save_file_dialog(const Json& options, Reply reply);

// The argument check for a dialog's options: what was expected, or nothing when they fit.
std::optional<std::string> check_dialog_options(const Json& options);

}  // namespace quillon
