#pragma once

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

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

// True when `file_name` (a name, not a path) is of a type whose default action runs it as a
// program or script, or hands it to something that runs or installs it: on Windows programs,
// installers, scripts, shortcuts, registry and settings files, Java archives, disk images that
// mount; elsewhere desktop entries, scripts, self-running archives and installers' packages.
// Looks past what Windows ignores in a name (trailing dots and spaces) and past a stream
// suffix (":name"). Pure and the same on every system.
bool is_executable_file_name(std::string_view file_name);

// True when opening a file of this name with its default application could run it, so that
// it is to be shown in the file manager instead: is_executable_file_name, or `mode` (its
// permission bits, where the server or this system has them; 0 when unknown) lets anyone
// execute it. Pure and the same on every system.
bool reveal_instead_of_opening(std::string_view file_name, std::uint32_t mode);

// Marks `path`, a copy downloaded from a server, as coming from another computer, so that the
// system and the applications it starts treat it as a download (on Windows the
// "Zone.Identifier" stream with zone 3, the Internet). Does nothing where there is no such
// mark. The error text when the mark cannot be written.
Result<void> mark_as_downloaded(const std::filesystem::path& path);

}  // namespace quillon
