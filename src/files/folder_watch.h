#pragma once

// Watching a local folder for one direction of synchronisation: files that changed (or
// appeared) are reported once they have held still for one tick, as edited copies are, and
// new folders at once, so that they can be made before the files inside them are sent.

#include "core/result.h"
#include "files/folder_compare.h"
#include "files/open_edit.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quillon {

struct FolderWatchState {
    bool primed = false;  // the first tick only learns what is there
    std::map<std::string, EditWatchState> files;
    std::set<std::string> folders;
};

struct FolderChanges {
    std::vector<std::string> folders;  // new since the last tick, in tree order
    std::vector<std::string> files;    // changed and settled, in tree order
    bool empty() const { return folders.empty() && files.empty(); }
};

// One tick with the folder's walk and each file's snapshot (by relative path). What was there
// at the first tick counts as synchronised; deletions are not reported.
FolderChanges folder_watch_tick(FolderWatchState& state, const std::vector<TreeEntry>& tree,
                                const std::map<std::string, FileSnapshot>& snapshots);

// Walks `root` and takes the snapshot of each of its files, for folder_watch_tick.
Result<std::pair<std::vector<TreeEntry>, std::map<std::string, FileSnapshot>>> watch_walk(
    const std::string& root, const WalkOptions& options);

}  // namespace quillon
