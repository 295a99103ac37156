#include "files/tree_transfer.h"

#include "ssh/session.h"
#include "core/page_channel.h"
#include "files/pipe.h"
#include "files/shell_quote.h"
#include "files/transfer.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "ssh/remote_command.h"

#include <sstream>

namespace quillon {

namespace fs = std::filesystem;

namespace {

std::string without_trailing_slashes(const std::string& path) {
    const auto last = path.find_last_not_of('/');
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : " ") + shell_quote(item);
    return out;
}

std::function<void(std::uint64_t)> progress_sender(const Progress& progress, std::uint64_t total) {
    return [progress, total](std::uint64_t done) {
        if (progress) progress(done, total);
    };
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

}  // namespace

Result<RemotePaths> split_remote_paths(const std::vector<std::string>& paths) {
    if (paths.empty()) return fail("no paths");
    RemotePaths out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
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
    return "tar -cf - -C " + shell_quote(paths.parent) + " -- " + quoted_list(paths.names);
}

std::string tar_unpack_command_line(const std::string& folder) {
    return "tar -xf - -C " + shell_quote(folder);
}

std::string copy_command_line(const std::vector<std::string>& sources, const std::string& folder) {
    return "cp -a -- " + quoted_list(sources) + " " + shell_quote(without_trailing_slashes(folder)) + "/";
}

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
                            const std::string& remote_dir, const Progress& progress) {
    if (locals.empty()) return fail("no paths");
    auto split = split_local_paths(locals);
    if (!split) return std::move(split).take_error();

    std::vector<fs::path> paths;
    for (const std::string& local : locals) paths.push_back(local_path(local));
    const std::uint64_t total = local_tree_size(paths);

    std::vector<std::string> arguments{"-cf", "-", "-C", split->parent, "--"};
    arguments.insert(arguments.end(), split->names.begin(), split->names.end());
    const Endpoint source = tar_command(std::move(arguments));
    const Endpoint destination = RemoteEndpoint{tar_unpack_command_line(remote_dir), session.connection};
    return run_pipe(source, destination, progress_sender(progress, total));
}

Result<void> fs_download_tree(const Session& session, const std::vector<std::string>& remotes,
                              const std::string& local_dir, const Progress& progress) {
    auto split = split_remote_paths(remotes);
    if (!split) return std::move(split).take_error();
    std::error_code error;
    fs::create_directories(local_path(local_dir), error);
    if (error) return fail(local_dir + ": " + error.message());

    const std::uint64_t total = remote_tree_size(*session.connection, remotes);
    const Endpoint source = RemoteEndpoint{tar_pack_command_line(*split), session.connection};
    const Endpoint destination = tar_command({"-xf", "-", "-C", local_dir});
    return run_pipe(source, destination, progress_sender(progress, total));
}

Result<void> fs_copy(const Session& from, const std::vector<std::string>& src_paths, const Session& to,
                     const std::string& dst_dir, const Progress& progress) {
    auto split = split_remote_paths(src_paths);
    if (!split) return std::move(split).take_error();
    if (from.server_id == to.server_id) {
        auto outcome = run_remote_command(*to.connection, copy_command_line(src_paths, dst_dir));
        if (!outcome) return std::move(outcome).take_error();
        if (auto checked = check_output(*outcome); !checked) return std::move(checked).take_error();
        if (progress) progress(1, 1);
        return {};
    }
    const std::uint64_t total = remote_tree_size(*from.connection, src_paths);
    const Endpoint source = RemoteEndpoint{tar_pack_command_line(*split), from.connection};
    const Endpoint destination = RemoteEndpoint{tar_unpack_command_line(dst_dir), to.connection};
    return run_pipe(source, destination, progress_sender(progress, total));
}

}  // namespace quillon
