#include "files/folder_sync.h"

#include "core/text.h"
#include "files/shell_quote.h"
#include "files/tree_transfer.h"
#include "platform/paths.h"
#include "ssh/remote_command.h"
#include "ssh/session.h"
#include "ssh/sftp_ops.h"

#include <chrono>
#include <filesystem>

namespace quillon {

namespace fs = std::filesystem;

namespace {

constexpr const char* changed_since = "changed since the comparison";

// Whether the entry found now is still the one the comparison saw.
bool unchanged(const std::optional<TreeEntry>& seen, const std::optional<TreeEntry>& now) {
    if (!seen || !now) return !seen && !now;
    if (seen->kind != now->kind) return false;
    switch (seen->kind) {
        case EntryKind::File:
            return seen->size == now->size && seen->mtime == now->mtime;
        case EntryKind::Link:
            return seen->target == now->target;
        default:
            return true;
    }
}

std::string parent_of(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

Result<void> run_checked(Connection& connection, const std::string& line) {
    auto outcome = run_remote_command(connection, line);
    if (!outcome) return std::move(outcome).take_error();
    if (auto checked = check_output(*outcome); !checked) return std::move(checked).take_error();
    return {};
}

// Makes the folder (relative to the side's root) and any missing folders above it.
Result<void> make_folders(const TreeSide& side, const std::string& relative) {
    const std::string path = side_path(side, relative);
    if (!side.session) {
        std::error_code error;
        fs::create_directories(local_path(path), error);
        if (error) return fail(path + ": " + error.message());
        return {};
    }
    if (side.session->sftp) {
        SftpClient& client = *side.session->sftp;
        if (auto found = sftp_stat(client, path);
            found && found->has(sftp_attr_permissions) && (found->permissions & 0170000) == 0040000)
            return {};
        if (!relative.empty() && !parent_of(relative).empty()) {
            if (auto above = make_folders(side, parent_of(relative)); !above) return above;
        }
        if (auto made = sftp_mkdir(client, path); !made) return fail(path + ": " + made.error());
        return {};
    }
    return run_checked(*side.session->connection, "mkdir -p -- " + shell_quote(path));
}

Result<void> remove_entry(const TreeSide& side, const std::string& relative, EntryKind kind) {
    const std::string path = side_path(side, relative);
    const bool folder = kind == EntryKind::Folder;
    if (!side.session) {
        std::error_code error;
        // A folder goes only when empty: what it still holds was not chosen.
        fs::remove(local_path(path), error);
        if (error) return fail(path + ": " + error.message());
        return {};
    }
    if (side.session->sftp) {
        auto removed =
            folder ? sftp_rmdir(*side.session->sftp, path) : sftp_remove(*side.session->sftp, path);
        if (!removed) return fail(path + ": " + removed.error());
        return {};
    }
    return run_checked(*side.session->connection, (folder ? "rmdir -- " : "rm -f -- ") + shell_quote(path));
}

Result<void> make_link(const TreeSide& side, const std::string& relative, const std::string& target) {
    const std::string path = side_path(side, relative);
    if (!side.session) {
        std::error_code error;
        fs::create_symlink(local_path(target), local_path(path), error);
        if (error) return fail(path + ": " + error.message());
        return {};
    }
    return run_checked(*side.session->connection,
                       "ln -s -- " + shell_quote(target) + " " + shell_quote(path));
}

Result<void> set_mtime(const TreeSide& side, const std::string& relative, std::int64_t mtime) {
    const std::string path = side_path(side, relative);
    if (!side.session) {
        using namespace std::chrono;
        std::error_code error;
        fs::last_write_time(local_path(path), file_clock::from_sys(sys_seconds(seconds(mtime))), error);
        if (error) return fail(path + ": " + error.message());
        return {};
    }
    if (side.session->sftp) {
        SftpAttributes attributes;
        attributes.flags = sftp_attr_acmodtime;
        attributes.atime = static_cast<std::uint32_t>(mtime);
        attributes.mtime = static_cast<std::uint32_t>(mtime);
        auto set = sftp_setstat(*side.session->sftp, path, attributes);
        if (!set) return fail(path + ": " + set.error());
        return {};
    }
    return run_checked(*side.session->connection,
                       "touch -c -d @" + std::to_string(mtime) + " -- " + shell_quote(path));
}

// Copies one file from `source` to `target` (same relative path), replacing what is there.
Result<void> copy_file(const TreeSide& source, const TreeSide& target, const std::string& relative,
                       const std::function<void(std::uint64_t)>& on_progress, const CancelToken* cancel) {
    const std::string from = side_path(source, relative);
    const std::string to = side_path(target, relative);
    const TransferControl control{cancel, false};
    // The file transfers open local files by their names as text: a name that is not UTF-8
    // would reach another file, or leave a partial copy under a mangled name.
    if ((!source.session && !is_valid_utf8(from)) || (!target.session && !is_valid_utf8(to)))
        return fail("the name is not UTF-8 text, which files of this machine must have to be copied");
    if (!source.session && target.session)
        return upload_file(*target.session, local_path(from), to, on_progress, control);
    if (source.session && !target.session) {
        return download_file(
            *source.session, from, local_path(to),
            [&](std::uint64_t done, std::uint64_t) { on_progress(done); }, control);
    }
    if (source.session && target.session) {
        // One file as a tar stream (or the server's own copy), into the folder that holds it.
        const std::string folder = side_path(target, parent_of(relative));
        return fs_copy(
            *source.session, {from}, *target.session, folder,
            [&](std::uint64_t done, std::uint64_t) { on_progress(done); }, cancel);
    }
    std::error_code error;
    fs::copy_file(local_path(from), local_path(to), fs::copy_options::overwrite_existing, error);
    if (error) return fail(to + ": " + error.message());
    return {};
}

}  // namespace

bool sync_removes(const CompareRow& row, SyncDirection direction) {
    const SyncAction action = sync_action(row, direction);
    return action == SyncAction::Delete ||
           (action == SyncAction::Replace && row.difference == Difference::KindDiffers);
}

Result<SyncReport> synchronise(const SyncRequest& request, const Progress& progress,
                               const CancelToken* cancel) {
    const bool forward = request.direction == SyncDirection::HereToThere;
    const TreeSide& source = forward ? request.here : request.there;
    const TreeSide& target = forward ? request.there : request.here;
    auto source_of = [&](const CompareRow& row) -> const std::optional<TreeEntry>& {
        return forward ? row.here : row.there;
    };
    auto target_of = [&](const CompareRow& row) -> const std::optional<TreeEntry>& {
        return forward ? row.there : row.here;
    };

    SyncReport report;
    std::uint64_t total = 0;
    for (const CompareRow& row : request.rows) {
        const SyncAction action = sync_action(row, request.direction);
        if ((action == SyncAction::Copy || action == SyncAction::Replace) && source_of(row) &&
            source_of(row)->kind == EntryKind::File)
            total += source_of(row)->size;
    }
    std::uint64_t done_before = 0;
    if (progress) progress(0, total);

    // Removals, deepest first, so that a chosen folder is empty when its turn comes.
    std::vector<bool> removed(request.rows.size(), false);
    for (std::size_t i = request.rows.size(); i-- > 0;) {
        if (is_cancelled(cancel)) return fail(transfer_cancelled);
        const CompareRow& row = request.rows[i];
        if (!sync_removes(row, request.direction)) continue;
        if (!request.deletions) {
            report.skipped.emplace_back(row.path, "deleting was not chosen");
            continue;
        }
        auto now = current_entry(target, row.path);
        if (!now) {
            report.failed.emplace_back(row.path, now.error());
            continue;
        }
        if (!unchanged(target_of(row), *now)) {
            report.skipped.emplace_back(row.path, changed_since);
            continue;
        }
        if (auto gone = remove_entry(target, row.path, target_of(row)->kind); !gone) {
            report.failed.emplace_back(row.path, gone.error());
            continue;
        }
        removed[i] = true;
        if (sync_action(row, request.direction) == SyncAction::Delete) ++report.deleted;
    }

    for (std::size_t i = 0; i < request.rows.size(); ++i) {
        if (is_cancelled(cancel)) return fail(transfer_cancelled);
        const CompareRow& row = request.rows[i];
        const SyncAction action = sync_action(row, request.direction);
        if (action != SyncAction::Copy && action != SyncAction::Replace) continue;
        const std::optional<TreeEntry>& seen_source = source_of(row);
        // A replaced entry of another kind has just been removed, or was skipped above.
        if (row.difference == Difference::KindDiffers && !removed[i]) continue;
        const std::optional<TreeEntry> expected = removed[i] ? std::nullopt : target_of(row);
        auto now = current_entry(target, row.path);
        if (!now) {
            report.failed.emplace_back(row.path, now.error());
            continue;
        }
        if (!unchanged(expected, *now)) {
            report.skipped.emplace_back(row.path, changed_since);
            continue;
        }
        auto source_now = current_entry(source, row.path);
        if (!source_now || !unchanged(seen_source, *source_now)) {
            report.skipped.emplace_back(row.path, changed_since);
            continue;
        }
        if (auto parent = make_folders(target, parent_of(row.path)); !parent) {
            report.failed.emplace_back(row.path, parent.error());
            continue;
        }
        Result<void> outcome;
        switch (seen_source->kind) {
            case EntryKind::Folder:
                outcome = make_folders(target, row.path);
                break;
            case EntryKind::Link:
                // A link holding another path is replaced: links cannot be written over.
                if (row.difference == Difference::LinkDiffers)
                    outcome = remove_entry(target, row.path, EntryKind::Link);
                if (outcome) outcome = make_link(target, row.path, seen_source->target);
                break;
            case EntryKind::File: {
                const std::uint64_t base = done_before;
                outcome = copy_file(
                    source, target, row.path,
                    [&](std::uint64_t done) {
                        if (progress) progress(base + done, total);
                    },
                    cancel);
                done_before += seen_source->size;
                if (progress) progress(done_before, total);
                if (outcome) outcome = set_mtime(target, row.path, seen_source->mtime);
                break;
            }
            default:
                continue;
        }
        if (!outcome) {
            if (is_cancelled(cancel)) return fail(transfer_cancelled);
            report.failed.emplace_back(row.path, outcome.error());
            continue;
        }
        ++report.copied;
    }
    return report;
}

}  // namespace quillon
