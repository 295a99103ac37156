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
// The bytes go to a temporary file beside `local` that replaces it only once all have
// arrived, so a failure leaves an old `local` as it was and no new file behind; a local link,
// a file with other links or of another owner is written in place instead.
Result<void> download_file(const Session& session, const std::string& remote,
                           const std::filesystem::path& local,
                           const std::shared_ptr<Channel>& progress = nullptr);

// Copies `local` to the remote file `remote` (a full path, not a folder) through SFTP, or over
// `scp -t`. `on_progress`, when given, is called with the bytes written so far after every chunk.
// Where the server can tell that it changes nothing but the content, the bytes go to a
// temporary file beside `remote` that takes its place and mode at the end (over SFTP only
// with posix-rename@openssh.com); a failure then leaves the old file as it was. A link, a
// file with other links, of another owner or in a folder we cannot write is written in place.
Result<void> upload_file(const Session& session, const std::filesystem::path& local,
                         const std::string& remote,
                         const std::function<void(std::uint64_t done)>& on_progress = {});

// Sends one progress message {done, total} (keys in that order). A page that is gone is
// no reason to stop a transfer, so the outcome is ignored.
void send_progress(Channel& channel, std::uint64_t done, std::uint64_t total);

// fs_download, fs_upload, fs_upload_tree, fs_download_tree and fs_copy.
void register_transfer_commands(CommandTable& table);

}  // namespace quillon
