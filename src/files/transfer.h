#pragma once

#include "core/cancel.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quillon {

struct Session;

// Told {done, total} bytes after every chunk of a transfer.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// How a transfer can be stopped and taken up again.
struct TransferControl {
    // Checked between requests and chunks; a cancelled transfer fails with `transfer_cancelled`.
    const CancelToken* cancel = nullptr;
    // Over SFTP: a transfer that stops part-way keeps its temporary file under a fixed name
    // (the target's name between "." and ".ql-part-resume") with a small file beside it
    // (that name + ".source") naming the source: its path, size and modified time. The same
    // transfer started again continues from the kept length while the source is unchanged,
    // and starts over otherwise.
    bool resumable = false;
};

// The suffixes of a kept partial file and of the file naming its source.
inline constexpr const char* resume_suffix = ".ql-part-resume";
inline constexpr const char* resume_source_suffix = ".source";

// Copies one remote file to `local` through the session's SFTP client, or over `scp -f` when
// the session has none. `progress`, when given, receives {done, total} after every chunk.
// The bytes go to a temporary file beside `local` that replaces it only once all have
// arrived, so a failure leaves an old `local` as it was and no new file behind; a local link,
// a file with other links or of another owner is written in place instead.
Result<void> download_file(const Session& session, const std::string& remote,
                           const std::filesystem::path& local, const Progress& progress = {},
                           const TransferControl& control = {});

// Copies `local` to the remote file `remote` (a full path, not a folder) through SFTP, or over
// `scp -t`. `on_progress`, when given, is called with the bytes written so far after every chunk.
// Where the server can tell that it changes nothing but the content, the bytes go to a
// temporary file beside `remote` that takes its place and mode at the end (over SFTP only
// with posix-rename@openssh.com); a failure then leaves the old file as it was. A link, a
// file with other links, of another owner or in a folder we cannot write is written in place.
Result<void> upload_file(const Session& session, const std::filesystem::path& local,
                         const std::string& remote,
                         const std::function<void(std::uint64_t done)>& on_progress = {},
                         const TransferControl& control = {});

// Uploads the local file `local` (its size is the total) to the remote file `remote`.
Result<void> fs_upload(const Session& session, const std::string& local, const std::string& remote,
                       const Progress& progress, const TransferControl& control = {});

}  // namespace quillon
