/*
 * Registers three page commands that compare two folder trees, copy chosen differences between
 * them, and watch a local folder for changes. compare_folders checks its request and resolves each
 * side to a session or to this machine. It walks both trees in parallel and hashes files when
 * contents must be compared, then lists the differing rows to the page and keeps them in the
 * ComparisonStore under a new id. compare_sync later finds that id and hands the rows the page
 * picked, by index, to synchronise, so a comparison must exist and still be kept before it can be
 * synced.
 */
#include "commands/compare_commands.h"

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "core/ids.h"
#include "core/page_channel.h"
#include "core/text.h"
#include "files/folder_sync.h"
#include "files/folder_watch.h"
#include "files/tree_walk.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillon {

// Appends the newest comparison, then drops from the front until at most `kept` remain, so the
// oldest goes first: with 8 kept, the ninth call evicts the first one stored.
void ComparisonStore::keep(std::shared_ptr<const StoredComparison> comparison) {
    MutexLock lock(mutex_);
    comparisons_.push_back(std::move(comparison));
    while (comparisons_.size() > kept) comparisons_.pop_front();
}

// Linear scan under the lock. Answers null for an id that was never stored or has been evicted.
// The returned shared_ptr keeps the comparison alive even if it is evicted while a sync uses it.
std::shared_ptr<const StoredComparison> ComparisonStore::find(const std::string& id) const {
    MutexLock lock(mutex_);
    for (const auto& comparison : comparisons_) {
        if (comparison->id == id) return comparison;
    }
    return nullptr;
}

namespace {

// {"sessionId": string or null, "path": string}
std::optional<std::string> side_problem(const Json& side) {
    // Answers a phrase naming what was wanted, or nullopt when the side is usable. An absent
    // sessionId is accepted just like null.
    if (!side.is_object() || !side.contains("path") || !side["path"].is_string()) return "a side with a path";
    if (side.contains("sessionId") && !side["sessionId"].is_null() && !side["sessionId"].is_string())
        return "a session id or null";
    return std::nullopt;
}

// Both sides are checked before the optional flags, and only the first problem found is reported.
// Absent optional keys are accepted; compare_folders gives them defaults.
std::optional<std::string> request_problem(const Json& request) {
    for (const char* key : {"here", "there"}) {
        if (!request.contains(key)) return std::string("an object with \"") + key + "\"";
        if (auto problem = side_problem(request[key])) return problem;
    }
    for (const char* key : {"hidden", "followLinks", "content"}) {
        if (request.contains(key) && !request[key].is_boolean())
            return std::string("\"") + key + "\" as a boolean";
    }
    if (request.contains("excludes")) {
        const Json& excludes = request["excludes"];
        if (!excludes.is_array() ||
            !std::all_of(excludes.begin(), excludes.end(), [](const Json& e) { return e.is_string(); }))
            return "\"excludes\" as an array of strings";
    }
    return std::nullopt;
}

// Row numbers must be non-negative integers so that compare_sync's conversion to size_t cannot
// turn them into huge values. Whether they exist in the comparison is only checked in
// compare_sync.
std::optional<std::string> plan_problem(const Json& plan) {
    if (!plan.contains("id") || !plan["id"].is_string()) return "a comparison id";
    if (!plan.contains("rows") || !plan["rows"].is_array() ||
        !std::all_of(plan["rows"].begin(), plan["rows"].end(),
                     [](const Json& r) { return r.is_number_integer() && r.get<std::int64_t>() >= 0; }))
        return "\"rows\" as an array of row numbers";
    if (!plan.contains("direction") || !plan["direction"].is_string() ||
        (plan["direction"] != "here-to-there" && plan["direction"] != "there-to-here"))
        return "\"direction\" as \"here-to-there\" or \"there-to-here\"";
    if (plan.contains("delete") && !plan["delete"].is_boolean()) return "\"delete\" as a boolean";
    return std::nullopt;
}

// A missing or null sessionId gives "", which resolve_side takes as a folder of this machine.
std::string session_of(const Json& side) {
    return side.contains("sessionId") && side["sessionId"].is_string() ? side["sessionId"].get<std::string>()
                                                                       : "";
}

// An empty id gives a local side with a null session. Otherwise the session must still be open, or
// its lookup error is passed on.
Result<TreeSide> resolve_side(AppState& state, const std::string& session_id, const std::string& root) {
    if (session_id.empty()) return TreeSide{nullptr, root};
    auto session = state.lookup_session(session_id);
    if (!session) return std::move(session).take_error();
    return TreeSide{*session, root};
}

// The return after the switch covers values outside the listed enumerators.
std::string_view kind_name(EntryKind kind) {
    switch (kind) {
        case EntryKind::File:
            return "file";
        case EntryKind::Folder:
            return "dir";
        case EntryKind::Link:
            return "link";
        case EntryKind::Unreadable:
            return "unreadable";
        case EntryKind::Loop:
            return "loop";
    }
    return "file";
}

// Null stands for a path that is absent on that side. A link's target is server bytes, so it is
// converted lossily to text for the page.
Json entry_json(const std::optional<TreeEntry>& entry) {
    if (!entry) return Json(nullptr);
    Json out = Json::object();
    out["kind"] = kind_name(entry->kind);
    out["size"] = entry->size;
    out["mtime"] = entry->mtime;
    if (entry->kind == EntryKind::Link) out["target"] = utf8_lossy(entry->target);
    return out;
}

// Runs `body` with a token that `transfer_cancel` naming the call's progress channel cancels.
Result<Json> with_cancel(
    CommandContext& context, const Args& args,
    const std::function<Result<Json>(const std::shared_ptr<PageChannel>&, const CancelToken&)>& body) {
    // The token is listed under the channel's key, and the returned registration is held in a
    // local for the whole call.
    const std::shared_ptr<PageChannel> channel = args.channel("onProgress");
    auto token = std::make_shared<CancelToken>();
    const auto listed = context.state.transfers().add(channel->key(), token);
    // Error texts may quote names, which are the servers' bytes; the page receives text.
    Result<Json> outcome = unless_cancelled(token.get(), body(channel, *token));
    if (!outcome) return fail(utf8_lossy(outcome.error()));
    return outcome;
}

Result<Json> compare_folders(CommandContext& context, const Json& request,
                             const std::shared_ptr<PageChannel>& channel, const CancelToken& cancel) {
    // The stored record is filled with ids and roots first. Sessions are resolved before any
    // walking, so a closed session fails quickly.
    auto stored = std::make_shared<StoredComparison>();
    stored->id = new_id();
    stored->here_session = session_of(request["here"]);
    stored->here_root = request["here"]["path"].get<std::string>();
    stored->there_session = session_of(request["there"]);
    stored->there_root = request["there"]["path"].get<std::string>();
    auto here = resolve_side(context.state, stored->here_session, stored->here_root);
    if (!here) return std::move(here).take_error();
    auto there = resolve_side(context.state, stored->there_session, stored->there_root);
    if (!there) return std::move(there).take_error();

    WalkOptions walk;
    // Defaults when absent: hidden entries included, links not followed, no content comparison.
    walk.hidden = request.value("hidden", true);
    walk.follow_links = request.value("followLinks", false);
    if (request.contains("excludes")) walk.excludes = request["excludes"].get<std::vector<std::string>>();
    CompareOptions options;
    options.content = request.value("content", false);

    // Both trees are walked at once: on two servers, or a server and this machine, neither
    // waits for the other.
    Result<std::vector<TreeEntry>> there_tree = fail("not walked");
    Result<std::vector<TreeEntry>> here_tree = fail("not walked");
    {
        // The jthread joins at the end of the block, so there_tree is fully written before either
        // result is checked below.
        std::jthread other([&] { there_tree = walk_tree(*there, walk, &cancel); });
        here_tree = walk_tree(*here, walk, &cancel);
    }
    // When both walks fail, the here side's error is the one reported.
    if (!here_tree) return std::move(here_tree).take_error();
    if (!there_tree) return std::move(there_tree).take_error();

    std::vector<CompareRow> rows = compare_trees(*here_tree, *there_tree, options);
    // Indices of the rows whose verdict depends on file digests. The page only gets a {done: 0,
    // total: n} message when there are any.
    const std::vector<std::size_t> to_hash = needs_hash(rows, options);
    if (!to_hash.empty()) {
        std::vector<std::string> paths;
        for (std::size_t i : to_hash) paths.push_back(rows[i].path);
        Json started = Json::object();
        started["done"] = 0;
        started["total"] = paths.size();
        (void)channel->send_latest(started);
        std::map<std::string, std::string> there_digests;
        std::map<std::string, std::string> here_digests;
        {
            // Both sides hash the same path list in parallel; the block's end joins the thread
            // before the maps are read.
            std::jthread other([&] { there_digests = hash_files(*there, paths, &cancel); });
            here_digests = hash_files(*here, paths, &cancel);
        }
        // Cancellation is checked only after both hashing runs return, and it discards any partial
        // digests.
        if (is_cancelled(&cancel)) return fail(transfer_cancelled);
        // Looks up a side's digest for a path, giving nullopt when that side produced none for it.
        auto digest = [](const std::map<std::string, std::string>& digests, const std::string& path) {
            auto it = digests.find(path);
            return it == digests.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        for (std::size_t i : to_hash)
            apply_hash(rows[i], digest(here_digests, rows[i].path), digest(there_digests, rows[i].path));
    }

    Json out = Json::object();
    out["id"] = stored->id;
    out["tolerance"] = options.tolerance;
    out["content"] = options.content;
    // Rows judged Same are neither listed nor stored, so stored->rows keeps the page's list order.
    // Example: rows [a Same file, b differs, c Same folder, d here only] give listed [b, d], same
    // = 1, and stored rows 0 = b, 1 = d. That matching order is what lets compare_sync take page
    // indices.
    std::size_t same = 0;
    Json listed = Json::array();
    for (CompareRow& row : rows) {
        // Folders present on both sides are no difference, and neither are equal files.
        if (row.difference == Difference::Same) {
            // Folders present on both sides are skipped without being counted, so "same" counts
            // equal files.
            if (!row.here || row.here->kind != EntryKind::Folder) ++same;
            continue;
        }
        Json item = Json::object();
        item["path"] = utf8_lossy(row.path);
        item["diff"] = difference_name(row.difference);
        item["here"] = entry_json(row.here);
        item["there"] = entry_json(row.there);
        listed.push_back(std::move(item));
        // The row is moved only after its JSON has been built from it.
        stored->rows.push_back(std::move(row));
    }
    out["same"] = same;
    out["rows"] = std::move(listed);
    // The comparison is kept only when everything succeeded, and the id in the answer is how
    // compare_sync finds it.
    context.state.comparisons().keep(std::move(stored));
    return out;
}

Result<Json> compare_sync(CommandContext& context, const Json& plan,
                          const std::shared_ptr<PageChannel>& channel, const CancelToken& cancel) {
    // Sessions are resolved again at sync time, so a session closed since the comparison makes the
    // sync fail.
    auto comparison = context.state.comparisons().find(plan["id"].get<std::string>());
    if (!comparison) return fail("comparison not found (compare again)");
    auto here = resolve_side(context.state, comparison->here_session, comparison->here_root);
    if (!here) return std::move(here).take_error();
    auto there = resolve_side(context.state, comparison->there_session, comparison->there_root);
    if (!there) return std::move(there).take_error();

    SyncRequest request;
    request.here = *here;
    request.there = *there;
    request.direction =
        plan["direction"] == "here-to-there" ? SyncDirection::HereToThere : SyncDirection::ThereToHere;
    request.deletions = plan.value("delete", false);
    // Sorting and removing duplicates means a row cannot be synced twice and rows go in ascending
    // order: [3, 1, 3] becomes [1, 3]. Any index past the end fails the whole request before
    // synchronise runs.
    std::vector<std::size_t> chosen = plan["rows"].get<std::vector<std::size_t>>();
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    for (std::size_t index : chosen) {
        if (index >= comparison->rows.size())
            return fail("no row " + std::to_string(index) + " in the comparison");
        request.rows.push_back(comparison->rows[index]);
    }
    // The progress callback holds its own copy of the channel pointer and ignores the outcome of
    // each send.
    auto report = synchronise(
        request,
        [channel](std::uint64_t done, std::uint64_t total) {
            Json message = Json::object();
            message["done"] = done;
            message["total"] = total;
            (void)channel->send_latest(message);
        },
        &cancel);
    if (!report) return std::move(report).take_error();
    Json out = Json::object();
    out["copied"] = report->copied;
    out["deleted"] = report->deleted;
    // Turns (path, text) pairs into objects whose text key is `why`, converting both strings
    // lossily.
    auto pairs = [](const std::vector<std::pair<std::string, std::string>>& items, const char* why) {
        Json list = Json::array();
        for (const auto& [path, reason] : items) {
            Json item = Json::object();
            item["path"] = utf8_lossy(path);
            item[why] = utf8_lossy(reason);
            list.push_back(std::move(item));
        }
        return list;
    };
    out["skipped"] = pairs(report->skipped, "reason");
    out["failed"] = pairs(report->failed, "error");
    return out;
}

// All three strings are required. Only the hidden flag and excludes are optional here.
std::optional<std::string> watch_problem(const Json& request) {
    for (const char* key : {"sessionId", "remote", "local"}) {
        if (!request.contains(key) || !request[key].is_string())
            return std::string("\"") + key + "\" as a string";
    }
    if (request.contains("hidden") && !request["hidden"].is_boolean()) return "\"hidden\" as a boolean";
    if (request.contains("excludes")) {
        const Json& excludes = request["excludes"];
        if (!excludes.is_array() ||
            !std::all_of(excludes.begin(), excludes.end(), [](const Json& e) { return e.is_string(); }))
            return "\"excludes\" as an array of strings";
    }
    return std::nullopt;
}

// Ticks once a second until cancelled, the session is gone or the page is: each tick sends the
// local folder's settled changes ({"folders": [...], "files": [...]}, relative paths), or a
// bare {"tick": n} that tells whether the page is still there.
Result<Json> folder_watch(CommandContext& context, const Json& request,
                          const std::shared_ptr<PageChannel>& channel, const CancelToken& cancel) {
    // The session is looked up once up front so a bad id fails immediately; each tick checks it
    // again.
    const std::string session_id = request["sessionId"].get<std::string>();
    if (auto session = context.state.lookup_session(session_id); !session)
        return std::move(session).take_error();
    const std::string local = request["local"].get<std::string>();
    WalkOptions walk;
    walk.hidden = request.value("hidden", true);
    if (request.contains("excludes")) walk.excludes = request["excludes"].get<std::vector<std::string>>();

    std::mutex mutex;
    std::condition_variable woken;
    // The hook wakes the wait below as soon as the token is cancelled. Notifying under the same
    // mutex keeps the wakeup from falling between the predicate check and the wait. The hook is
    // held until the function returns.
    const auto hook = cancel.on_cancel([&] {
        std::lock_guard lock(mutex);
        woken.notify_all();
    });
    FolderWatchState state;
    // Tick 0 runs at once; each later tick waits up to one second, or less if cancelled.
    for (std::uint64_t tick = 0;; ++tick) {
        if (tick > 0) {
            std::unique_lock lock(mutex);
            woken.wait_for(lock, std::chrono::seconds(1), [&] { return cancel.cancelled(); });
        }
        // Cancellation or a vanished session ends the loop with the null answer.
        if (cancel.cancelled() || !context.state.lookup_session(session_id)) break;
        auto walked = watch_walk(local, walk);
        if (!walked) {
            // Only a failure on the first walk fails the command. Later failures skip that tick
            // and keep the previous state for comparison.
            if (tick == 0) return std::move(walked).take_error();
            continue;  // the folder may be back at the next tick
        }
        // The state carries what earlier ticks saw, so it must live across the loop.
        const FolderChanges changes = folder_watch_tick(state, walked->first, walked->second);
        Json message = Json::object();
        // With no changes, a tick number goes out with send_latest, and a failed send means the
        // page is gone. Changes use send, so an unread change message is not replaced by a later
        // one.
        if (changes.empty()) {
            message["tick"] = tick;
            if (!channel->send_latest(message)) break;
            continue;
        }
        Json folders = Json::array();
        for (const std::string& path : changes.folders) folders.push_back(utf8_lossy(path));
        Json files = Json::array();
        for (const std::string& path : changes.files) files.push_back(utf8_lossy(path));
        message["folders"] = std::move(folders);
        message["files"] = std::move(files);
        if (!channel->send(message)) break;
    }
    return Json(nullptr);
}

}  // namespace

// Registers compare_folders, compare_sync and folder_watch, each run as a task with an onProgress
// channel.
void register_compare_commands(CommandTable& table) {
    const ArgSpec progress{"onProgress", ArgKind::Channel};
    // Walks both folders and answers their differences; the comparison is kept for compare_sync.
    table.add({"compare_folders",
               {{"request", ArgKind::Object, false, request_problem}, progress},
               RunMode::Task,
               [](const Args& a, CommandContext& context) -> Result<Json> {
                   // The request was already checked by request_problem, so compare_folders reads
                   // its fields without checking them again.
                   return with_cancel(context, a, [&](const auto& channel, const CancelToken& cancel) {
                       return compare_folders(context, a.json("request"), channel, cancel);
                   });
               }});
    // Runs the chosen rows of a kept comparison in one direction.
    table.add({"compare_sync",
               {{"plan", ArgKind::Object, false, plan_problem}, progress},
               RunMode::Task,
               [](const Args& a, CommandContext& context) -> Result<Json> {
                   return with_cancel(context, a, [&](const auto& channel, const CancelToken& cancel) {
                       return compare_sync(context, a.json("plan"), channel, cancel);
                   });
               }});
    // Reports a local folder's settled changes for uploading, until `transfer_cancel` names
    // its channel; then answers null.
    table.add({"folder_watch",
               {{"request", ArgKind::Object, false, watch_problem}, progress},
               RunMode::Task,
               [](const Args& a, CommandContext& context) -> Result<Json> {
                   // folder_watch lists its own token instead of using with_cancel, so a cancel
                   // ends in its null answer and does not pass through unless_cancelled.
                   const std::shared_ptr<PageChannel> channel = a.channel("onProgress");
                   auto token = std::make_shared<CancelToken>();
                   const auto listed = context.state.transfers().add(channel->key(), token);
                   return folder_watch(context, a.json("request"), channel, *token);
               }});
}

}  // namespace quillon
