#pragma once

// Making one folder of a comparison like the other for the rows a user chose: copies through
// the file transfers, links and folders made, and deletions of what only the target has.

#include "core/cancel.h"
#include "core/result.h"
#include "files/folder_compare.h"
#include "files/transfer.h"
#include "files/tree_walk.h"

#include <string>
#include <vector>

namespace quillon {

struct SyncRequest {
    TreeSide here;
    TreeSide there;
    std::vector<CompareRow> rows;  // the chosen rows of the comparison, in tree order
    SyncDirection direction = SyncDirection::HereToThere;
    bool deletions = false;  // rows whose action removes something from the target may run
};

struct SyncReport {
    std::size_t copied = 0;   // files, links and folders made or replaced
    std::size_t deleted = 0;  // entries removed from the target
    // Rows left alone: the target (or the source) changed since the comparison, or a deletion
    // that was not allowed. Path and reason.
    std::vector<std::pair<std::string, std::string>> skipped;
    std::vector<std::pair<std::string, std::string>> failed;  // path and error
};

// True when the row's action removes something from the target: a deletion, or a replacement
// of an entry of another kind (a folder by a file, ...).
bool sync_removes(const CompareRow& row, SyncDirection direction);

// Runs the rows: deletions first (deepest first; a folder only when empty by then), then
// copies in tree order. Before each change the target is looked at again and must still be
// what the comparison saw, or the row is skipped; nothing is removed that is not one of the
// rows. Nothing is deleted or written through a link of the target: a row below a folder of
// the target that is a link (also one this sync made), or a row the comparison saw as a
// folder that is a link (followed), is skipped with "passes through a link: <link>". Copied
// files get the source's modified time. `progress` receives {done, total} bytes of the
// files. Fails only when cancelled (`transfer_cancelled`); each row's failure is in the
// report. Blocks the caller.
Result<SyncReport> synchronise(const SyncRequest& request, const Progress& progress,
                               const CancelToken* cancel = nullptr);

}  // namespace quillon
