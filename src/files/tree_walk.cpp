/*
 * Lists every entry below one folder of a comparison, and hashes file contents. walk_tree picks
 * one of three walkers: walk_local for this machine, SftpWalk when the session has an SFTP client,
 * and otherwise walk_shell, which runs a single remote `find` and parses its output. Each walker
 * builds relative paths with child_of. Each marks a folder it cannot list as Unreadable and, when
 * links are followed, a link back into one of its own ancestors as Loop. walk_tree then refuses
 * the listing if listing_problem objects. hash_files and current_entry use side_path to reach the
 * same files again later.
 */
#include "files/tree_walk.h"

#include "files/folder_compare.h"
#include "files/shell_quote.h"
#include "platform/paths.h"
#include "ssh/remote_command.h"
#include "ssh/session.h"
#include "ssh/sftp_ops.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace quillon {

namespace fs = std::filesystem;

namespace {

// POSIX file-type bits of an SFTP permissions field: entry_from masks with mode_type and compares
// against the other three values.
constexpr std::uint32_t mode_type = 0170000;
constexpr std::uint32_t mode_folder = 0040000;
constexpr std::uint32_t mode_file = 0100000;
constexpr std::uint32_t mode_link = 0120000;

// Folders read at once over SFTP: enough that a folder of a hundred folders is read in one
// wave of round trips on a long link.
constexpr std::size_t sftp_walkers = 64;
// The longest command line of one `sha256sum` batch; far below any server's ARG_MAX.
constexpr std::size_t hash_batch_bytes = 96 * 1024;

// Trailing slashes are stripped from the root, but a lone "/" is kept. So "/srv/" with "a/b" gives
// "/srv/a/b", and "/" with "a" gives "/a", not "//a". An empty relative path yields the root
// alone.
std::string remote_join(const std::string& root, const std::string& relative) {
    std::string base = root;
    while (base.size() > 1 && base.ends_with('/')) base.pop_back();
    if (relative.empty()) return base;
    return base == "/" ? "/" + relative : base + "/" + relative;
}

// The root's relative path is "", so its children are bare names; deeper ones join with "/", e.g.
// "a" and "b" give "a/b".
std::string child_of(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// Whole seconds since the Unix epoch. floor rounds toward the earlier second, which matters only
// for times before the epoch.
std::int64_t seconds_of(fs::file_time_type time) {
    using namespace std::chrono;
    return floor<seconds>(file_clock::to_sys(time)).time_since_epoch().count();
}

// An entry from SFTP attributes (the link's own, or the followed target's); nothing for
// other file types or attributes without a type.
std::optional<TreeEntry> entry_from(const std::string& path, const SftpAttributes& attributes) {
    // Without the permissions attribute the type bits are unknown, so the name is dropped from the
    // listing.
    if (!attributes.has(sftp_attr_permissions)) return std::nullopt;
    TreeEntry entry;
    entry.path = path;
    switch (attributes.permissions & mode_type) {
        case mode_folder:
            entry.kind = EntryKind::Folder;
            break;
        case mode_link:
            entry.kind = EntryKind::Link;
            break;
        case mode_file:
            entry.kind = EntryKind::File;
            // Only files carry size and mtime; folders and links keep the entry's defaults.
            entry.size = attributes.size;
            entry.mtime = attributes.mtime;
            break;
        default:
            // Sockets, devices, pipes and any other type are not listed.
            return std::nullopt;
    }
    return entry;
}

// Reads folders of one server several at a time: each walker takes a folder from the queue,
// reads it, and queues the folders it found.
class SftpWalk {
public:
    // client and options are held by reference and must outlive run().
    SftpWalk(SftpClient& client, std::string root, const WalkOptions& options, const CancelToken* cancel)
        : client_(client), root_(std::move(root)), options_(options), cancel_(cancel) {}

    // Seeds the queue with the root and starts sftp_walkers threads that drain it. It waits for
    // all of them as the jthreads leave scope; only after that are entries_, unreadable_ and
    // root_error_ read without the lock.
    Result<std::vector<TreeEntry>> run() {
        Folder start;
        // With links followed, the root's real path is the first ancestor, so a link leading back
        // to the root itself is caught as a Loop.
        if (options_.follow_links) {
            auto real = sftp_realpath(client_, root_);
            if (!real) return fail(root_ + ": " + real.error());
            start.ancestors.push_back(*real);
        }
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(start));
        }
        {
            // The block's end joins every walker, so nothing below runs while a thread still
            // writes the results.
            std::vector<std::jthread> walkers;
            for (std::size_t i = 0; i < sftp_walkers; ++i) walkers.emplace_back([this] { work(); });
        }
        // Cancellation is checked before the root's error, so a cancelled walk reports
        // cancellation even when the root also failed.
        if (is_cancelled(cancel_)) return fail(transfer_cancelled);
        if (root_error_) return fail(root_ + ": " + *root_error_);
        for (TreeEntry& entry : entries_) {
            // A folder's own entry was pushed by its parent's read before the folder was queued,
            // so it is present here to be re-marked.
            if (entry.kind == EntryKind::Folder && unreadable_.contains(entry.path))
                entry.kind = EntryKind::Unreadable;
        }
        // Entries arrive in whatever order the walkers finish; sorting makes the result
        // independent of thread timing.
        sort_tree(entries_);
        return std::move(entries_);
    }

private:
    struct Folder {
        std::string path;  // relative; "" for the root
        std::vector<std::string>
            ancestors;  // the server's real paths of it and the folders above (links followed)
    };

    // Each walker waits for a queued folder, reads it without the lock, then publishes its entries
    // and subfolders under the lock. The walk ends when the queue is empty and busy_ is zero,
    // since no reader remains to add folders. The 100 ms timeout lets a waiting walker notice
    // cancellation, which nothing signals on changed_.
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return !queue_.empty() || busy_ == 0 || is_cancelled(cancel_); });
            if (is_cancelled(cancel_)) break;
            // An empty queue while busy_ is above zero means another walker may still queue
            // subfolders, so this one waits again.
            if (queue_.empty()) {
                if (busy_ == 0) break;
                continue;
            }
            Folder folder = std::move(queue_.front());
            queue_.pop_front();
            // busy_ rises before the lock is released, so other walkers never see an empty queue
            // with busy_ at zero and quit while this folder's children are still to come.
            ++busy_;
            lock.unlock();
            std::vector<TreeEntry> found;
            std::vector<Folder> folders;
            std::optional<std::string> error = read(folder, found, folders);
            lock.lock();
            --busy_;
            if (error) {
                // Failing to list the root fails the whole walk; any other folder is only
                // recorded, to be marked Unreadable in run().
                if (folder.path.empty()) {
                    root_error_ = std::move(error);
                } else {
                    unreadable_.insert(folder.path);
                }
            }
            std::move(found.begin(), found.end(), std::back_inserter(entries_));
            std::move(folders.begin(), folders.end(), std::back_inserter(queue_));
            // Wakes waiting walkers either to take the new folders or, when none remain, to end.
            changed_.notify_all();
        }
        // A leaving walker wakes the rest so they also see the end or the cancellation instead of
        // waiting out the timeout.
        changed_.notify_all();
    }

    // Why the folder could not be read; nothing when it was.
    std::optional<std::string> read(const Folder& folder, std::vector<TreeEntry>& found,
                                    std::vector<Folder>& folders) {
        // A failed listing returns its error text with found and folders still empty.
        auto names = sftp_read_dir(client_, remote_join(root_, folder.path));
        if (!names) return names.error();
        for (const SftpName& name : *names) {
            const std::string& file_name = name.filename;
            // An empty name or one holding "/" is kept, for the check of the whole listing to
            // refuse.
            if (file_name == "." || file_name == ".." || walk_excludes(file_name, options_)) continue;
            const std::string path = child_of(folder.path, file_name);
            // Names whose type is not file, folder or link are skipped.
            auto entry = entry_from(path, name.attrs);
            if (!entry) continue;
            const std::string full = remote_join(root_, path);
            // A followed link that resolves replaces the link entry. One that does not (target
            // missing, stat or realpath failing) falls through and is recorded as a plain Link
            // with its target text.
            if (entry->kind == EntryKind::Link) {
                if (options_.follow_links) {
                    if (auto followed = follow(folder, *entry, full, folders)) {
                        found.push_back(std::move(*followed));
                        continue;
                    }
                }
                auto target = sftp_readlink(client_, full);
                // A failed readlink still keeps the entry, with an empty target.
                entry->target = target ? *target : std::string();
            } else if (entry->kind == EntryKind::Folder) {
                Folder child{path, {}};
                if (options_.follow_links) {
                    // A plain subfolder's real path is its parent's last ancestor joined with its
                    // name, with no realpath round trip; ancestors are kept only when following
                    // links, the only case that checks them.
                    child.ancestors = folder.ancestors;
                    child.ancestors.push_back(remote_join(folder.ancestors.back(), file_name));
                }
                folders.push_back(std::move(child));
            }
            found.push_back(std::move(*entry));
        }
        return std::nullopt;
    }

    // The entry a followed link stands for; nothing for a link that leads nowhere.
    std::optional<TreeEntry> follow(const Folder& folder, const TreeEntry& link, const std::string& full,
                                    std::vector<Folder>& folders) {
        // sftp_stat follows the link; a failure is treated as a link leading nowhere, and the
        // caller lists it as a Link.
        auto attributes = sftp_stat(client_, full);
        if (!attributes) return std::nullopt;
        auto entry = entry_from(link.path, *attributes);
        // A link to a file keeps the link's relative path but takes the target's size and mtime;
        // only a folder target can form a loop.
        if (!entry || entry->kind != EntryKind::Folder) return entry;
        // The ancestors hold real paths, so the target must be resolved the same way to be
        // compared.
        auto real = sftp_realpath(client_, full);
        if (!real) return std::nullopt;
        // A link back to a folder that holds it would be walked for ever.
        if (std::find(folder.ancestors.begin(), folder.ancestors.end(), *real) != folder.ancestors.end()) {
            // E.g. "/srv/a/back" pointing at "/srv/a": the real path "/srv/a" is among folder a's
            // ancestors, so the entry becomes Loop and is not queued.
            entry->kind = EntryKind::Loop;
            return entry;
        }
        // The chain continues through the link with the target's real path, so links deeper down
        // are checked against every folder above, including this one.
        Folder child{link.path, folder.ancestors};
        child.ancestors.push_back(*real);
        folders.push_back(std::move(child));
        return entry;
    }

    SftpClient& client_;
    std::string root_;
    const WalkOptions& options_;
    const CancelToken* cancel_;

    // Guards the queue, the count of folders being read and the results, which are read
    // without it once the walkers have been joined.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Folder> queue_;
    // Folders taken from the queue and not yet published; with an empty queue, zero ends the walk.
    std::size_t busy_ = 0;
    std::vector<TreeEntry> entries_;
    // Relative paths of non-root folders whose listing failed.
    std::set<std::string> unreadable_;
    std::optional<std::string> root_error_;
};

// The paths `find -L` names in its reports of loops ("File system loop detected; 'x' is
// part of ..."), relative to `start`; names it had to escape are not recognised.
std::vector<std::string> find_loops(const std::string& errors, const std::string& start) {
    std::vector<std::string> out;
    const std::string marker = "File system loop detected; '";
    std::size_t at = 0;
    // Each report is cut between the marker and "' is part of". E.g. "File system loop detected;
    // '/srv/x/a/l' is part of ..." with start "/srv/x/" yields "a/l".
    while ((at = errors.find(marker, at)) != std::string::npos) {
        at += marker.size();
        const std::size_t end = errors.find("' is part of", at);
        // A marker without its closing text ends the scan.
        if (end == std::string::npos) break;
        const std::string path = errors.substr(at, end - at);
        // A reported path outside start cannot be made relative and is ignored.
        if (path.starts_with(start)) out.push_back(path.substr(start.size()));
        at = end;
    }
    return out;
}

Result<std::vector<TreeEntry>> walk_shell(Connection& connection, const std::string& root,
                                          const WalkOptions& options, const CancelToken* cancel) {
    // One remote `find` walks the whole tree: stdout carries the listing, and stderr carries
    // complaints, including loop reports.
    auto outcome = run_remote_command(connection, find_command_line(root, options));
    if (!outcome) return std::move(outcome).take_error();
    if (is_cancelled(cancel)) return fail(transfer_cancelled);
    // A nonzero exit is checked only when stdout is empty. With some listing it is accepted, so a
    // partly unreadable tree still yields what was listed.
    if (outcome->stdout_bytes.empty() && outcome->exit_status != 0u) {
        auto checked = check_output(*outcome);
        if (!checked) return std::move(checked).take_error();
    }
    auto entries = parse_find_output(outcome->stdout_bytes);
    if (!entries) return entries;
    if (options.follow_links) {
        // start ends with "/" so the cut paths have no leading slash: root "/srv/x" gives
        // "/srv/x/".
        const std::string start = root.ends_with('/') ? root : root + "/";
        for (std::string& path : find_loops(outcome->stderr_bytes, start)) {
            // Loops come only from stderr, with zero size and mtime. They are appended after
            // parsing, so the list is sorted again.
            entries->push_back(TreeEntry{std::move(path), EntryKind::Loop, 0, 0, {}});
        }
        sort_tree(*entries);
    }
    // find pruned only the patterns it reads as we do; the rest go here.
    drop_excluded(*entries, options);
    return entries;
}

// Depth-first with an explicit stack: each popped folder is listed and its subfolders pushed, so
// entries are only sorted at the end.
Result<std::vector<TreeEntry>> walk_local(const std::string& root_text, const WalkOptions& options,
                                          const CancelToken* cancel) {
    const fs::path root = local_path(root_text);
    std::error_code error;
    struct Folder {
        fs::path path;
        std::string relative;
        std::vector<fs::path> ancestors;  // with links followed: to tell a loop
    };
    std::vector<TreeEntry> entries;
    // The root is its own first ancestor, so a followed link back to the root is a Loop.
    std::vector<Folder> pending{{root, "", {root}}};
    // Tells a failure on the root, which fails the walk, from one on a later folder, which only
    // marks it Unreadable.
    bool first = true;
    while (!pending.empty()) {
        // Cancellation is checked once per folder, not per entry.
        if (is_cancelled(cancel)) return fail(transfer_cancelled);
        Folder folder = std::move(pending.back());
        pending.pop_back();
        fs::directory_iterator it(folder.path, error);
        if (error) {
            if (first) return fail(root_text + ": " + error.message());
            // The folder's own entry was pushed by its parent and is found by relative path.
            for (TreeEntry& entry : entries) {
                if (entry.path == folder.relative) entry.kind = EntryKind::Unreadable;
            }
            continue;
        }
        first = false;
        // Incrementing with an error code lets a mid-listing failure stop this folder only;
        // entries read so far stay, and the folder is marked below.
        for (fs::directory_iterator end; it != end; it.increment(error)) {
            if (error) break;
            const fs::path& path = it->path();
            const std::string name = path_text(path.filename());
            if (walk_excludes(name, options)) continue;
            TreeEntry entry;
            entry.path = child_of(folder.relative, name);
            std::error_code status_error;
            // symlink_status sees a link as a link, before any following.
            fs::file_status status = fs::symlink_status(path, status_error);
            // A name whose status cannot be read is left out.
            if (status_error) continue;
            bool followed_link = false;
            if (fs::is_symlink(status)) {
                const fs::file_status followed = fs::status(path, status_error);
                // Only a target that can be stat'ed and is not a special file is followed.
                // Dangling links, and links to sockets or devices, stay as Link entries.
                if (options.follow_links && !status_error && !fs::is_other(followed)) {
                    status = followed;
                    followed_link = true;
                } else {
                    entry.kind = EntryKind::Link;
                    entry.target = path_text(fs::read_symlink(path, status_error));
                    entries.push_back(std::move(entry));
                    continue;
                }
            }
            if (fs::is_directory(status)) {
                entry.kind = EntryKind::Folder;
                // Only a followed link can lead back to a folder that holds it.
                const bool loop =
                    followed_link && std::any_of(folder.ancestors.begin(), folder.ancestors.end(),
                                                 [&](const fs::path& ancestor) {
                                                     std::error_code same_error;
                                                     return fs::equivalent(ancestor, path, same_error);
                                                 });
                if (loop) {
                    entry.kind = EntryKind::Loop;
                } else {
                    Folder child{path, entry.path, {}};
                    // Ancestors are only carried when following links, since only followed links
                    // are checked for loops.
                    if (options.follow_links) {
                        child.ancestors = folder.ancestors;
                        child.ancestors.push_back(path);
                    }
                    pending.push_back(std::move(child));
                }
            } else if (fs::is_regular_file(status)) {
                entry.kind = EntryKind::File;
                entry.size = fs::file_size(path, status_error);
                entry.mtime = seconds_of(fs::last_write_time(path, status_error));
                // A file whose time cannot be read is left out of the listing.
                if (status_error) continue;
            } else {
                // Types other than file, folder or followed link are not listed.
                continue;
            }
            entries.push_back(std::move(entry));
        }
        if (error) {
            for (TreeEntry& entry : entries) {
                if (entry.path == folder.relative) entry.kind = EntryKind::Unreadable;
            }
            // Cleared so this folder's failure does not mark the next one.
            error.clear();
        }
    }
    sort_tree(entries);
    return entries;
}

// Each byte becomes two lowercase digits, high nibble first: 0xA5 gives "a5".
std::string hex_of(const unsigned char* bytes, unsigned int length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

}  // namespace

std::optional<std::string> sha256_of_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened has no digest.
    if (!in) return std::nullopt;
    // The unique_ptr frees the digest context on every return path.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    // One buffer per thread: a tree of many small files would otherwise allocate one each.
    thread_local std::vector<char> buffer(64 * 1024);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // gcount covers the final short read, which ends the loop but is still hashed.
        const auto count = static_cast<std::size_t>(in.gcount());
        if (count > 0 && EVP_DigestUpdate(context.get(), buffer.data(), count) != 1) return std::nullopt;
    }
    // End of file sets eof and fail but not bad, so only a real read error gives no digest.
    if (in.bad()) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    // SHA-256 gives 32 bytes, so 64 hex characters.
    return hex_of(digest, length);
}

std::string side_path(const TreeSide& side, const std::string& relative) {
    if (side.session) return remote_join(side.root, relative);
    // An empty relative path gives the root itself, with no trailing separator.
    return path_text(relative.empty() ? local_path(side.root) : local_path(side.root) / local_path(relative));
}

Result<std::vector<TreeEntry>> walk_tree(const TreeSide& side, const WalkOptions& options,
                                         const CancelToken* cancel) {
    Result<std::vector<TreeEntry>> entries =
        !side.session        ? walk_local(side.root, options, cancel)
        : side.session->sftp ? SftpWalk(*side.session->sftp, side.root, options, cancel).run()
                             : walk_shell(*side.session->connection, side.root, options, cancel);
    if (!entries) return entries;
    // Every walker's result passes the same listing check before it is returned.
    if (auto problem = listing_problem(*entries)) return fail(*problem);
    return entries;
}

std::map<std::string, std::string> hash_files(const TreeSide& side, const std::vector<std::string>& paths,
                                              const CancelToken* cancel) {
    std::map<std::string, std::string> out;
    // A local file that cannot be read is simply absent from the map.
    if (!side.session) {
        for (const std::string& path : paths) {
            if (is_cancelled(cancel)) break;
            if (auto digest = sha256_of_file(local_path(side_path(side, path)))) out[path] = *digest;
        }
        return out;
    }
    std::size_t at = 0;
    while (at < paths.size() && !is_cancelled(cancel)) {
        std::vector<std::string> batch;
        std::size_t bytes = 0;
        // A batch always takes at least one name, even a longer one. Each name adds its length
        // plus 3 to the count. E.g. 40-character names fill a batch with 2286 of them: 43 × 2286 =
        // 98298, and 98298 + 40 reaches the limit.
        while (at < paths.size() && (batch.empty() || bytes + paths[at].size() < hash_batch_bytes)) {
            bytes += paths[at].size() + 3;
            batch.push_back(paths[at++]);
        }
        auto outcome = run_remote_command(*side.session->connection, sha256_command_line(side.root, batch));
        if (!outcome) continue;  // the batch's files have no digest: they count as different
        // Only the names sha256sum reported get a digest.
        for (auto& [path, digest] : parse_sha256_output(outcome->stdout_bytes)) out[path] = digest;
    }
    return out;
}

Result<std::optional<TreeEntry>> current_entry(const TreeSide& side, const std::string& relative) {
    const std::string path = side_path(side, relative);
    if (!side.session) {
        std::error_code error;
        const fs::path local = local_path(path);
        const fs::file_status status = fs::symlink_status(local, error);
        // Absence gives an empty optional rather than an error; any other failure to read the
        // status fails.
        if (error || !fs::exists(status)) {
            if (!fs::exists(status)) return std::optional<TreeEntry>();
            return fail(path + ": " + error.message());
        }
        TreeEntry entry;
        entry.path = relative;
        if (fs::is_symlink(status)) {
            entry.kind = EntryKind::Link;
            entry.target = path_text(fs::read_symlink(local, error));
        } else if (fs::is_directory(status)) {
            entry.kind = EntryKind::Folder;
        } else {
            // Anything neither link nor folder gets a size and a modification time.
            entry.size = fs::file_size(local, error);
            entry.mtime = seconds_of(fs::last_write_time(local, error));
        }
        if (error) return fail(path + ": " + error.message());
        return std::optional<TreeEntry>(std::move(entry));
    }
    if (side.session->sftp) {
        // lstat reports a link as a link, not as its target.
        auto attributes = sftp_lstat(*side.session->sftp, path);
        if (!attributes) {
            // Only the no-such-file status, matched by its text, counts as absence.
            if (attributes.error() == sftp_status_text({sftp_fx_no_such_file, {}}))
                return std::optional<TreeEntry>();
            return fail(path + ": " + attributes.error());
        }
        auto entry = entry_from(relative, *attributes);
        // A type entry_from does not list, or missing permissions, is refused.
        if (!entry) return fail(path + ": not a file, folder or link");
        if (entry->kind == EntryKind::Link) {
            auto target = sftp_readlink(*side.session->sftp, path);
            if (!target) return fail(path + ": " + target.error());
            entry->target = *target;
        }
        return entry;
    }
    // The walk's own record of just this path: `find` on the path itself at depth 0.
    const std::string line = "LC_ALL=C find " + shell_quote(path) +
                             " -maxdepth 0 -printf '%y\\0%s\\0%T@\\0%l\\0x\\0' 2>/dev/null; true";
    // Errors go to /dev/null and `; true` makes the exit zero, so a missing path shows up as empty
    // output rather than a failure.
    auto outcome = run_remote_command(*side.session->connection, line);
    if (!outcome) return std::move(outcome).take_error();
    if (outcome->stdout_bytes.empty()) return std::optional<TreeEntry>();
    auto parsed = parse_find_output(outcome->stdout_bytes);
    if (!parsed) return std::move(parsed).take_error();
    // Output that parses to no entry names a type the listing does not keep.
    if (parsed->empty()) return fail(path + ": not a file, folder or link");
    TreeEntry entry = parsed->front();
    entry.path = relative;
    return std::optional<TreeEntry>(std::move(entry));
}

}  // namespace quillon
