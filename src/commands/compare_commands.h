#pragma once

#include "core/mutex.h"
#include "files/folder_compare.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

class CommandTable;

// A comparison as the page was shown it, kept so that a synchronisation can name its rows by
// number: names are the servers' bytes, which the page only sees as text.
struct StoredComparison {
    std::string id;
    std::string here_session;  // "" for a folder of this machine
    std::string here_root;
    std::string there_session;
    std::string there_root;
    std::vector<CompareRow> rows;
};

// The latest comparisons (a few: each holds two trees). Thread-safe.
class ComparisonStore {
public:
    void keep(std::shared_ptr<const StoredComparison> comparison) EXCLUDES(mutex_);
    std::shared_ptr<const StoredComparison> find(const std::string& id) const EXCLUDES(mutex_);

private:
    static constexpr std::size_t kept = 8;
    mutable Mutex mutex_;
    std::deque<std::shared_ptr<const StoredComparison>> comparisons_ GUARDED_BY(mutex_);
};

// compare_folders and compare_sync.
void register_compare_commands(CommandTable& table);

}  // namespace quillon
