/*
 * Turns a walk of a local folder and its files' snapshots into the changes to report on each tick.
 * watch_walk produces both inputs, and folder_watch_tick compares them with the state carried from
 * tick to tick: folders by whether their path is already in the set, and files through
 * edit_watch_tick on each file's EditWatchState.
 */
#include "files/folder_watch.h"

#include "files/tree_walk.h"
#include "platform/paths.h"

namespace quillon {

FolderChanges folder_watch_tick(FolderWatchState& state, const std::vector<TreeEntry>& tree,
                                const std::map<std::string, FileSnapshot>& snapshots) {
    FolderChanges changes;
    for (const TreeEntry& entry : tree) {
        if (entry.kind == EntryKind::Folder) {
            // insert's second is true only for a path not yet in the set, so each folder is
            // reported at most once, and never on the priming tick.
            if (state.folders.insert(entry.path).second && state.primed)
                changes.folders.push_back(entry.path);
            continue;
        }
        if (entry.kind != EntryKind::File) continue;
        auto found = snapshots.find(entry.path);
        const std::optional<FileSnapshot> current =
            found == snapshots.end() ? std::nullopt : std::optional<FileSnapshot>(found->second);
        EditWatchState& file = state.files[entry.path];
        if (!state.primed) {
            // Priming records the current snapshot as both synced and observed, without calling
            // edit_watch_tick.
            file.synced = current;
            file.observed = current;
            continue;
        }
        if (edit_watch_tick(file, current)) changes.files.push_back(entry.path);
    }
    state.primed = true;
    return changes;
}

Result<std::pair<std::vector<TreeEntry>, std::map<std::string, FileSnapshot>>> watch_walk(
    const std::string& root, const WalkOptions& options) {
    auto tree = walk_tree(TreeSide{nullptr, root}, options);
    if (!tree) return std::move(tree).take_error();
    std::map<std::string, FileSnapshot> snapshots;
    for (const TreeEntry& entry : *tree) {
        if (entry.kind != EntryKind::File) continue;
        if (auto snapshot = take_snapshot(local_path(side_path(TreeSide{nullptr, root}, entry.path))))
            snapshots.emplace(entry.path, *snapshot);
    }
    return std::pair{std::move(*tree), std::move(snapshots)};
}

}  // namespace quillon
