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
#include <set>

namespace quillon {

namespace fs = std::filesystem;

namespace {

constexpr const char* changed_since = "changed since the comparison";
// Nothing is written or deleted through a link of the target: it could lead anywhere.
constexpr const char* through_link = "passes through a link: ";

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

// The folders of a sync's target that were found to be folders and not links, each looked at
// once (lstat here, SFTP lstat, or `test -L` in shell mode); what the sync removes or turns
// into a link is forgotten, with everything below it.
class TargetFolders {
public:
    explicit TargetFolders(const TreeSide& side) : side_(side) {}

    // The first folder above `relative` that is a link; nothing when the folders above it are
    // real folders, up to the first that is missing (made as a folder when needed).
    Result<std::optional<std::string>> link_above(const std::string& relative) {
        std::vector<std::string> unseen;
        for (std::size_t slash = relative.find('/'); slash != std::string::npos;
             slash = relative.find('/', slash + 1)) {
            std::string folder = relative.substr(0, slash);
            if (!real_.contains(folder)) unseen.push_back(std::move(folder));
        }
        if (unseen.empty()) return std::optional<std::string>();
        auto kinds = look(unseen);
        if (!kinds) return std::move(kinds).take_error();
        for (std::size_t i = 0; i < kinds->size(); ++i) {
            if ((*kinds)[i] == Kind::Link) return std::optional<std::string>(unseen[i]);
            if ((*kinds)[i] != Kind::Folder) break;
            real_.insert(unseen[i]);
        }
        return std::optional<std::string>();
    }

    void forget(const std::string& relative) {
        for (auto it = real_.lower_bound(relative); it != real_.end() && it->starts_with(relative);) {
            if (it->size() == relative.size() || (*it)[relative.size()] == '/') {
                it = real_.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    enum class Kind { Folder, Link, Other };  // Other: missing, or neither a folder nor a link

    // The kinds of `folders` (top down), up to the first that is not a folder.
    Result<std::vector<Kind>> look(const std::vector<std::string>& folders) {
        std::vector<Kind> kinds;
        if (side_.session && !side_.session->sftp) {
            std::string line = "for p in";
            for (const std::string& folder : folders) line += " " + shell_quote(side_path(side_, folder));
            line +=
                "; do if [ -L \"$p\" ]; then printf l; elif [ -d \"$p\" ]; then printf d; else printf o; fi; "
                "done";
            auto text = command_output(*side_.session->connection, line);
            if (!text) return std::move(text).take_error();
            if (text->size() != folders.size())
                return fail("unexpected answer to a look at folders: " + *text);
            for (const char kind : *text) {
                kinds.push_back(kind == 'l' ? Kind::Link : kind == 'd' ? Kind::Folder : Kind::Other);
            }
            return kinds;
        }
        for (const std::string& folder : folders) {
            const std::string path = side_path(side_, folder);
            Kind kind = Kind::Other;
            if (!side_.session) {
                std::error_code error;
                const fs::file_status status = fs::symlink_status(local_path(path), error);
                if (error && status.type() != fs::file_type::not_found)
                    return fail(path + ": " + error.message());
                kind = fs::is_symlink(status)     ? Kind::Link
                       : fs::is_directory(status) ? Kind::Folder
                                                  : Kind::Other;
            } else {
                auto attributes = sftp_lstat(*side_.session->sftp, path);
                if (!attributes) {
                    if (attributes.error() != sftp_status_text({sftp_fx_no_such_file, {}}))
                        return fail(path + ": " + attributes.error());
                } else if (attributes->has(sftp_attr_permissions)) {
                    const std::uint32_t type = attributes->permissions & 0170000;
                    kind = type == 0120000 ? Kind::Link : type == 0040000 ? Kind::Folder : Kind::Other;
                }
            }
            kinds.push_back(kind);
            if (kind != Kind::Folder) break;
        }
        return kinds;
    }

    const TreeSide& side_;
    std::set<std::string> real_;
};

// True when the target holds a link where the comparison saw something else: with links
// followed, a link to a folder was walked as that folder.
bool link_now(const std::optional<TreeEntry>& seen, const std::optional<TreeEntry>& now) {
    return seen && now && now->kind == EntryKind::Link && seen->kind != EntryKind::Link;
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

    TargetFolders folders(target);
    // Whether the row may change the target: nothing above it is a link. Otherwise the row
    // is in the report.
    auto inside = [&](const CompareRow& row) {
        auto link = folders.link_above(row.path);
        if (!link) {
            report.failed.emplace_back(row.path, link.error());
            return false;
        }
        if (*link) {
            report.skipped.emplace_back(row.path, through_link + **link);
            return false;
        }
        return true;
    };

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
        if (!inside(row)) continue;
        auto now = current_entry(target, row.path);
        if (!now) {
            report.failed.emplace_back(row.path, now.error());
            continue;
        }
        if (link_now(target_of(row), *now)) {
            report.skipped.emplace_back(row.path, through_link + row.path);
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
        folders.forget(row.path);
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
        if (!inside(row)) continue;
        auto now = current_entry(target, row.path);
        if (!now) {
            report.failed.emplace_back(row.path, now.error());
            continue;
        }
        if (link_now(expected, *now)) {
            report.skipped.emplace_back(row.path, through_link + row.path);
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
                // Nothing below it is written in this sync.
                folders.forget(row.path);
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
