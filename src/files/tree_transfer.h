#pragma once

// Folders, and any files and folders that share one parent folder, moved as tar streams
// through the pipe: from this machine to a server, from a server to this machine, and from
// one session to another. Nothing is written to a temporary archive.

#include "core/result.h"
#include "files/transfer.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon {

struct Session;
class Connection;

// Remote paths split into their common parent folder and their names, in the given order.
struct RemotePaths {
    std::string parent;
    std::vector<std::string> names;
};

// Trailing "/" do not count; "/x" has the parent "/". Fails with "no paths", "bad path " +
// path (no "/" in it) or "paths must share one parent folder".
Result<RemotePaths> split_remote_paths(const std::vector<std::string>& paths);

// The remote command lines of tree transfers; every path is quoted.
std::string du_command_line(const std::vector<std::string>& paths);
std::string tar_pack_command_line(const RemotePaths& paths);
std::string tar_unpack_command_line(const std::string& folder);
std::string copy_command_line(const std::vector<std::string>& sources, const std::string& folder);

// The sum of the first fields of `du -sk` output lines that are unsigned decimals, in bytes.
std::uint64_t du_output_bytes(const std::string& output);

// An estimate of the bytes under the remote paths (`du -sk`), 0 when it cannot be had.
// Never fails. Blocks the caller.
std::uint64_t remote_tree_size(Connection& connection, const std::vector<std::string>& paths);

// The bytes under the local paths, links counted as themselves and never followed; what
// cannot be read is skipped. Never fails.
std::uint64_t local_tree_size(const std::vector<std::filesystem::path>& paths);

// Follows a tar stream (ustar, GNU long names, pax paths) as it passes, to tell which regular
// file an unpacker that took the stream up to here has begun and not finished.
class TarEntryTracker {
public:
    void feed(std::span<const std::uint8_t> bytes);
    // The path of that file as the archive names it, relative to where it is unpacked;
    // nothing when the stream stands between files, or names a path outside that folder.
    std::optional<std::string> incomplete_file() const;

private:
    enum class Kind { File, LongName, Pax, Other };
    void take_header();

    std::array<std::uint8_t, 512> header_{};
    std::size_t header_fill_ = 0;
    Kind kind_ = Kind::Other;
    std::string name_;
    std::uint64_t data_left_ = 0;           // content bytes of the current entry still to come
    std::uint64_t padding_left_ = 0;        // then the zeros up to the next 512-byte block
    std::string extension_;                 // the content of a long-name or pax entry
    std::optional<std::string> next_name_;  // the name such an entry gives the next one
};

// The commands of the same names. Each blocks its caller (a task thread) until the transfer
// has ended and sends {done, total} on `progress` after every chunk.
// A cancelled transfer stops at once (`transfer_cancelled`) and leaves the files that were
// complete and no partial one.
Result<void> fs_upload_tree(const Session& session, const std::vector<std::string>& locals,
                            const std::string& remote_dir, const Progress& progress,
                            const CancelToken* cancel = nullptr);
Result<void> fs_download_tree(const Session& session, const std::vector<std::string>& remotes,
                              const std::string& local_dir, const Progress& progress,
                              const CancelToken* cancel = nullptr);
// Between two sessions of one saved server the server copies by itself (`cp -a`) and one
// progress message of 1 of 1 is sent; otherwise a tar stream runs from one to the other.
// `src_paths` must be a valid path list (split_remote_paths).
// A server's own copy is not interrupted once it has begun.
Result<void> fs_copy(const Session& from, const std::vector<std::string>& src_paths, const Session& to,
                     const std::string& dst_dir, const Progress& progress,
                     const CancelToken* cancel = nullptr);

}  // namespace quillon
