#pragma once

#include "core/result.h"

#include <filesystem>

namespace quillon {

// Hands local files to the desktop. Each call blocks only while asking the desktop; the
// application it starts runs on by itself and is never waited for. Callable from any thread.

// Opens `path` with the desktop's default application for its type (a folder with the file
// manager). False when no application is associated with the type or it could not be started.
bool open_with_default_app(const std::filesystem::path& path);

// Starts the desktop's text editor on `path` without waiting for it; the error text when it
// cannot be started.
Result<void> open_in_text_editor(const std::filesystem::path& path);

// Shows the folder of `path` in the file manager with the file selected, or at least opens the
// folder; the error text when neither works.
Result<void> reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace quillon
