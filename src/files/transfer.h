#pragma once

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quillon {

class Channel;
class CommandTable;
struct Session;

// Copies one remote file to `local` through the session's SFTP client, or over `scp -f` when
// the session has none. `progress`, when given, receives {done, total} after every chunk.
Result<void> download_file(const Session& session, const std::string& remote,
                           const std::filesystem::path& local,
                           const std::shared_ptr<Channel>& progress = nullptr);

// Copies `local` to the remote file `remote` (a full path, not a folder) through SFTP, or over
// `scp -t`. `on_progress`, when given, is called with the bytes written so far after every chunk.
Result<void> upload_file(const Session& session, const std::filesystem::path& local,
                         const std::string& remote,
                         const std::function<void(std::uint64_t done)>& on_progress = {});

// Sends one progress message {done, total} (keys in that order). A page that is gone is
// no reason to stop a transfer, so the outcome is ignored.
void send_progress(Channel& channel, std::uint64_t done, std::uint64_t total);

// fs_download, fs_upload, fs_upload_tree, fs_download_tree and fs_copy.
void register_transfer_commands(CommandTable& table);

}  // namespace quillon
