/*
 * Moves trees of files as tar streams: a tar process on this machine or a tar command on a server
 * packs the named entries from their shared parent folder, and another tar unpacks them, the two
 * joined by run_pipe. run_tree_pipe hands the bytes passing through to a TarEntryTracker, so that
 * after a cancel the one regular file the unpacker had begun can be removed at the destination.
 * Progress totals come from an estimate (a local walk or a remote du) that runs on its own thread
 * alongside the stream. Copies between two sessions of one server skip the stream and run cp on
 * that server.
 */
#include "files/tree_transfer.h"

#include "ssh/session.h"
#include "core/page_channel.h"
#include "files/pipe.h"
#include "files/shell_quote.h"
#include "files/transfer.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "ssh/remote_command.h"

#include <algorithm>
#include <future>
#include <sstream>

namespace quillon {

namespace fs = std::filesystem;

namespace {

// Cuts every trailing "/"; a path of only slashes gives "", so for the folder "/" callers that
// append "/" + name get "/name".
std::string without_trailing_slashes(const std::string& path) {
    const auto last = path.find_last_not_of('/');
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out;
    // Each item is quoted on its own and joined by single spaces; an empty list gives "".
    for (const std::string& item : items) out += (out.empty() ? "" : " ") + shell_quote(item);
    return out;
}

// Removes the regular file `name` below the remote folder `folder`, if it is one.
void remove_remote_file(Connection& connection, const std::string& folder, const std::string& name) {
    // The test pair leaves a link or a folder of that name alone; the command's outcome is
    // dropped, so a failed removal goes unnoticed.
    const std::string path = shell_quote(without_trailing_slashes(folder) + "/" + name);
    (void)run_remote_command(connection, "[ -f " + path + " ] && [ ! -L " + path + " ] && rm -f -- " + path);
}

// Runs a tar stream; a cancelled one has the file the unpacker was writing removed through
// `remove_partial` once the unpacker has ended.
Result<void> run_tree_pipe(const Endpoint& source, const Endpoint& destination,
                           const std::function<void(std::uint64_t)>& on_progress, const CancelToken* cancel,
                           const std::function<void(const std::string&)>& remove_partial) {
    TarEntryTracker tracker;
    // The tracker must see the stream's bytes in order from the first one, or its place among
    // headers and contents is lost.
    PipeControl control{cancel, [&](std::span<const std::uint8_t> bytes) { tracker.feed(bytes); }};
    Result<void> outcome = run_pipe(source, destination, on_progress, control);
    // Only a failure while the token is cancelled removes anything; other failures leave whatever
    // the unpacker wrote.
    if (!outcome && is_cancelled(cancel)) {
        if (auto partial = tracker.incomplete_file()) remove_partial(*partial);
    }
    return outcome;
}

// Progress with an estimate of the whole that is worked out alongside the transfer (walking a
// tree of small files, or asking the server, takes as long as sending it): the first message
// waits for it, so every message carries the total it would have had if worked out first.
std::function<void(std::uint64_t)> progress_sender(const Progress& progress,
                                                   std::function<std::uint64_t()> estimate) {
    // Without a progress callback no estimate thread is started and an empty function is returned.
    if (!progress) return {};
    // The future is shared so the lambda can be copied and called many times: the first get()
    // blocks until the estimate ends, later ones return the stored total at once. As it comes from
    // std::async, destroying its last copy also waits for the estimate.
    std::shared_future<std::uint64_t> total = std::async(std::launch::async, std::move(estimate)).share();
    return [progress, total](std::uint64_t done) { progress(done, total.get()); };
}

struct LocalPaths {
    std::string parent;
    std::vector<std::string> names;
};

// Splits local paths the way this platform's paths split; trailing separators do not count.
Result<LocalPaths> split_local_paths(const std::vector<std::string>& locals) {
    LocalPaths out;
    for (std::size_t i = 0; i < locals.size(); ++i) {
        fs::path path = local_path(locals[i]);
        while (path.filename().empty() && path.has_relative_path()) path = path.parent_path();
        const fs::path name = path.filename();
        const fs::path parent = path.parent_path();
        // Rejects a root alone ("/") and a bare name with no parent ("b").
        if (name.empty() || parent.empty() || !path.has_relative_path()) return fail("bad path " + locals[i]);
        const std::string parent_text = path_text(parent);
        if (i == 0) {
            out.parent = parent_text;
        } else if (parent_text != out.parent) {
            return fail("paths must share one parent folder");
        }
        out.names.push_back(path_text(name));
    }
    return out;
}

// A NUL-terminated field of a tar header.
std::string header_text(std::span<const std::uint8_t> field) {
    std::string out(field.begin(), field.end());
    // find gives npos when there is no NUL, so min keeps a field that fills all its bytes, such as
    // a 100-character name.
    out.resize(std::min(out.size(), out.find('\0')));
    return out;
}

// A numeric field of a tar header: octal digits, or base-256 when its first bit is set.
std::uint64_t header_number(std::span<const std::uint8_t> field) {
    std::uint64_t value = 0;
    if (!field.empty() && (field[0] & 0x80)) {
        // The rest of the first byte is dropped; the following bytes are read big-endian.
        for (std::size_t i = 1; i < field.size(); ++i) value = (value << 8) | field[i];
        return value;
    }
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;  // leading spaces
    // Stops at the first non-octal byte, such as the NUL or space ending the field: "0000644\0"
    // gives 420.
    for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
    return value;
}

// The "path" of pax extended header records ("<length> <key>=<value>\n").
std::optional<std::string> pax_path(const std::string& records) {
    std::optional<std::string> path;
    std::size_t at = 0;
    while (at < records.size()) {
        // Each record's length counts its own digits, the space and the newline: "13 path=a/bc\n"
        // has length 13, at 0 and space 2, so the record is substr(3, 13 - 2 - 2) = "path=a/bc".
        const std::size_t space = records.find(' ', at);
        if (space == std::string::npos) break;
        std::size_t length = 0;
        for (std::size_t i = at; i < space; ++i) {
            // A non-digit in a length ends the reading, keeping any path already found.
            if (records[i] < '0' || records[i] > '9') return path;
            length = length * 10 + static_cast<std::size_t>(records[i] - '0');
        }
        // A length must reach past its digits and space and stay within the records; otherwise
        // reading stops.
        if (length <= space - at || at + length > records.size()) break;
        const std::string record = records.substr(space + 1, at + length - space - 2);
        // A later path record replaces an earlier one.
        if (record.starts_with("path=")) path = record.substr(5);
        at += length;
    }
    return path;
}

// The archive path as a path below the unpacking folder: leading "/" go, as the unpacker
// drops them; a ".." component makes it none.
std::optional<std::string> inside_path(const std::string& name) {
    // "///a/b" gives "a/b"; a name of only slashes gives nothing.
    const std::size_t start = name.find_first_not_of('/');
    if (start == std::string::npos) return std::nullopt;
    const std::string path = name.substr(start);
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        // Only a whole component ".." matches, so "a/..b" stays while "a/../b" gives nothing; the
        // loop also tests the last component.
        if (path.compare(at, end - at, "..") == 0) return std::nullopt;
        at = end + 1;
    }
    return path;
}

}  // namespace

void TarEntryTracker::feed(std::span<const std::uint8_t> bytes) {
    // A state machine with three phases: the current entry's content, then its padding, then the
    // next 512-byte header, which may arrive split across calls with header_fill_ keeping its
    // place.
    while (!bytes.empty()) {
        if (data_left_ > 0) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(data_left_, bytes.size()));
            if (kind_ == Kind::LongName || kind_ == Kind::Pax) {
                // A name longer than any file system allows is not a name.
                if (extension_.size() < 65536) extension_.append(bytes.begin(), bytes.begin() + count);
            }
            data_left_ -= count;
            bytes = bytes.subspan(count);
            // A GNU 'L' entry's content is the NUL-terminated name of the entry after it.
            if (data_left_ == 0 && kind_ == Kind::LongName)
                next_name_ = header_text(
                    std::span(reinterpret_cast<const std::uint8_t*>(extension_.data()), extension_.size()));
            if (data_left_ == 0 && kind_ == Kind::Pax) {
                // A pax header with no path record leaves any pending name as it was.
                if (auto path = pax_path(extension_)) next_name_ = *path;
            }
            continue;
        }
        if (padding_left_ > 0) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(padding_left_, bytes.size()));
            padding_left_ -= count;
            bytes = bytes.subspan(count);
            continue;
        }
        const std::size_t count = std::min(header_.size() - header_fill_, bytes.size());
        std::copy_n(bytes.begin(), count, header_.begin() + static_cast<std::ptrdiff_t>(header_fill_));
        header_fill_ += count;
        bytes = bytes.subspan(count);
        // A header is read only once all 512 bytes are in, after the previous entry's content and
        // padding are used up.
        if (header_fill_ == header_.size()) take_header();
    }
}

void TarEntryTracker::take_header() {
    header_fill_ = 0;
    const std::span<const std::uint8_t> h(header_);
    // Reset first, so an all-zero end block leaves nothing reported as incomplete; content and
    // padding counts are already 0 when a header is read.
    kind_ = Kind::Other;
    if (std::all_of(h.begin(), h.end(), [](std::uint8_t b) { return b == 0; })) return;  // end of archive
    // Size at 124 (12 bytes), type flag at 156, name at 0 (100 bytes).
    const std::uint64_t size = header_number(h.subspan(124, 12));
    const char type = static_cast<char>(h[156]);
    std::string name = header_text(h.subspan(0, 100));
    // POSIX ustar splits long paths into a prefix; GNU's own format uses that room otherwise.
    if (header_text(h.subspan(257, 6)) == "ustar" && h[262] == 0) {
        const std::string prefix = header_text(h.subspan(345, 155));
        if (!prefix.empty()) name = prefix + "/" + name;
    }
    // 'L' and 'x' start an extension whose content is collected; 'K' and 'g' keep the pending name
    // and the current name_; any other type takes the pending name and becomes the current entry,
    // with '0', NUL and '7' as regular files.
    if (type == 'L' || type == 'x') {
        kind_ = type == 'L' ? Kind::LongName : Kind::Pax;
        extension_.clear();
    } else if (type != 'K' && type != 'g') {
        if (next_name_) name = *std::exchange(next_name_, std::nullopt);
        kind_ = (type == '0' || type == '\0' || type == '7') ? Kind::File : Kind::Other;
        name_ = name;
    }
    // Links and folders carry no content whatever their size field says.
    data_left_ = (type == '1' || type == '2' || type == '5') ? 0 : size;
    // A 1000-byte entry is followed by (512 - 488) % 512 = 24 padding bytes; a 1024-byte one by
    // none.
    padding_left_ = (512 - data_left_ % 512) % 512;
}

std::optional<std::string> TarEntryTracker::incomplete_file() const {
    // A zero-length file is complete as soon as its header is read, so it is never reported.
    if (kind_ != Kind::File || data_left_ == 0) return std::nullopt;
    return inside_path(name_);
}

Result<RemotePaths> split_remote_paths(const std::vector<std::string>& paths) {
    if (paths.empty()) return fail("no paths");
    RemotePaths out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // "/srv/a/" gives parent "/srv" and name "a"; "/" becomes "" and fails, with the message
        // showing the cut path.
        const std::string path = without_trailing_slashes(paths[i]);
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return fail("bad path " + path);
        const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
        if (i == 0) {
            out.parent = parent;
        } else if (parent != out.parent) {
            return fail("paths must share one parent folder");
        }
        out.names.push_back(path.substr(slash + 1));
    }
    return out;
}

std::string du_command_line(const std::vector<std::string>& paths) {
    return "du -sk -- " + quoted_list(paths);
}

std::string tar_pack_command_line(const RemotePaths& paths) {
    // Entries go into the archive relative to the parent folder; "--" keeps names that begin with
    // "-" from being read as options.
    return "tar -cf - -C " + shell_quote(paths.parent) + " -- " + quoted_list(paths.names);
}

std::string tar_unpack_command_line(const std::string& folder) {
    return "tar -xf - -C " + shell_quote(folder);
}

std::string copy_command_line(const std::vector<std::string>& sources, const std::string& folder) {
    // The sources are passed as given, not as split names; the folder "/" becomes "''/".
    return "cp -a -- " + quoted_list(sources) + " " + shell_quote(without_trailing_slashes(folder)) + "/";
}

// "12\t/a\n+3\tb\nx\n" sums to 15 KiB and returns 15360; lines whose first field is not digits are
// skipped.
std::uint64_t du_output_bytes(const std::string& output) {
    std::uint64_t kib = 0;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field;
        if (!(fields >> field)) continue;
        std::string_view digits(field);
        if (digits.starts_with('+')) digits.remove_prefix(1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
        try {
            kib += std::stoull(std::string(digits));
        } catch (const std::out_of_range&) {
            // A number no folder can have: the estimate skips it like any unreadable line.
        }
    }
    return kib * 1024;
}

std::uint64_t remote_tree_size(Connection& connection, const std::vector<std::string>& paths) {
    auto outcome = run_remote_command(connection, du_command_line(paths));
    if (!outcome) return 0;
    return du_output_bytes(outcome->stdout_bytes);
}

std::uint64_t local_tree_size(const std::vector<fs::path>& paths) {
    std::uint64_t total = 0;
    // Reversed so that popping from the back visits the paths in the given order; a folder's
    // entries are then taken depth first.
    std::vector<fs::path> pending(paths.rbegin(), paths.rend());
    while (!pending.empty()) {
        const fs::path path = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        if (error) continue;
        if (fs::is_symlink(status)) {
            // A link's own size is the length of the path it holds.
            const fs::path target = fs::read_symlink(path, error);
            if (!error) total += target.native().size();
        } else if (fs::is_directory(status)) {
            // An error while listing ends that folder's listing without a failure.
            for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
                pending.push_back(it->path());
            }
        } else if (fs::is_regular_file(status)) {
            const std::uintmax_t size = fs::file_size(path, error);
            if (!error) total += size;
        }
    }
    return total;
}

Result<void> fs_upload_tree(const Session& session, const std::vector<std::string>& locals,
                            const std::string& remote_dir, const Progress& progress,
                            const CancelToken* cancel) {
    // Checked here because split_local_paths would accept an empty list.
    if (locals.empty()) return fail("no paths");
    auto split = split_local_paths(locals);
    if (!split) return std::move(split).take_error();

    std::vector<fs::path> paths;
    for (const std::string& local : locals) paths.push_back(local_path(local));

    // The local tar packs each name from the shared parent, so the server unpacks the entries
    // directly into remote_dir.
    std::vector<std::string> arguments{"-cf", "-", "-C", split->parent, "--"};
    arguments.insert(arguments.end(), split->names.begin(), split->names.end());
    const Endpoint source = tar_command(std::move(arguments));
    const Endpoint destination = RemoteEndpoint{tar_unpack_command_line(remote_dir), session.connection};
    // The removal lambda holds session and remote_dir by reference; it is called inside
    // run_tree_pipe, before they go out of scope.
    return run_tree_pipe(
        source, destination, progress_sender(progress, [paths] { return local_tree_size(paths); }), cancel,
        [&](const std::string& name) { remove_remote_file(*session.connection, remote_dir, name); });
}

Result<void> fs_download_tree(const Session& session, const std::vector<std::string>& remotes,
                              const std::string& local_dir, const Progress& progress,
                              const CancelToken* cancel) {
    auto split = split_remote_paths(remotes);
    if (!split) return std::move(split).take_error();
    std::error_code error;
    // The destination folder is created first; an existing one is no error.
    fs::create_directories(local_path(local_dir), error);
    if (error) return fail(local_dir + ": " + error.message());

    // The estimate's du runs over the same connection while the tar stream is running.
    const auto estimate = [connection = session.connection, remotes] {
        return remote_tree_size(*connection, remotes);
    };
    const Endpoint source = RemoteEndpoint{tar_pack_command_line(*split), session.connection};
    // The files belong to whoever runs us: as root, tar would otherwise give them the owners the
    // server's archive names. Modes stay as the archive gives them.
    const Endpoint destination = tar_command({"-xf", "-", "--no-same-owner", "-C", local_dir});
    return run_tree_pipe(source, destination, progress_sender(progress, estimate), cancel,
                         [&](const std::string& name) {
                             // The name comes from the tracker, already without leading "/" and
                             // ".." components; only a regular file, not a link, is removed.
                             const fs::path path = local_path(local_dir) / local_path(name);
                             std::error_code ec;
                             if (fs::is_regular_file(fs::symlink_status(path, ec))) fs::remove(path, ec);
                         });
}

Result<void> fs_copy(const Session& from, const std::vector<std::string>& src_paths, const Session& to,
                     const std::string& dst_dir, const Progress& progress, const CancelToken* cancel) {
    auto split = split_remote_paths(src_paths);
    if (!split) return std::move(split).take_error();
    // The only cancel check on the cp path; the stream path checks through run_pipe.
    if (is_cancelled(cancel)) return fail(transfer_cancelled);
    if (from.server_id == to.server_id) {
        // The copy runs over the destination's connection, and the 1-of-1 progress is sent only
        // after it has succeeded.
        auto outcome = run_remote_command(*to.connection, copy_command_line(src_paths, dst_dir));
        if (!outcome) return std::move(outcome).take_error();
        if (auto checked = check_output(*outcome); !checked) return std::move(checked).take_error();
        if (progress) progress(1, 1);
        return {};
    }
    const auto estimate = [connection = from.connection, src_paths] {
        return remote_tree_size(*connection, src_paths);
    };
    const Endpoint source = RemoteEndpoint{tar_pack_command_line(*split), from.connection};
    const Endpoint destination = RemoteEndpoint{tar_unpack_command_line(dst_dir), to.connection};
    // Partial files are removed over the destination's connection, below dst_dir.
    return run_tree_pipe(source, destination, progress_sender(progress, estimate), cancel,
                         [&](const std::string& name) { remove_remote_file(*to.connection, dst_dir, name); });
}

}  // namespace quillon
