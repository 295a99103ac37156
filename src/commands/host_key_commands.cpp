/*
 * Registers commands that show a session's host key, show and accept a refused changed host key,
 * and list or remove known_hosts entries. host_key_review and host_key_trust share the records in
 * host_key_reviews: the first reads one by id, the second rewrites the known_hosts line it names
 * and then forgets it. Both edits pass a function from the old file text to the new one to
 * edit_known_hosts.
 */
#include "commands/host_key_commands.h"

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "ssh/connection.h"
#include "ssh/known_hosts.h"
#include "ssh/known_hosts_edit.h"

namespace quillon {

namespace {

// Describes the key of the session's current connection.
Result<Json> session_host_key(const Session& session, const Args&, CommandContext&) {
    const auto& key = session.connection->host_key();
    return Json{{"type", key_type_name(key)}, {"fingerprint", key_fingerprint(key)}};
}

// What the page shows of a refused changed key: null when the server's last connect was not
// refused for one.
Result<Json> host_key_review(const Args& args, CommandContext& context) {
    // A missing record is an ordinary answer here (null), not an error.
    const auto change = context.state.host_key_reviews().find(args.string("id"));
    if (!change) return Json(nullptr);
    return Json{{"host", change->host},
                {"port", change->port},
                {"line", change->line},
                {"lineText", change->line_text},
                {"oldType", key_type_name(change->recorded_key)},
                {"oldFingerprint", key_fingerprint(change->recorded_key)},
                {"newType", key_type_name(change->presented_key)},
                {"newFingerprint", key_fingerprint(change->presented_key)},
                {"error", change->refusal}};
}

Result<Json> host_key_trust(const Args& args, CommandContext& context) {
    const std::string id = args.string("id");
    HostKeyReviews& reviews = context.state.host_key_reviews();
    const auto change = reviews.find(id);
    // Unlike review, trusting without a record is an error.
    if (!change) return fail("no changed host key is waiting to be trusted for this server");
    // Only the key the user was shown may be trusted, whatever the server shows by now.
    const std::string shown = key_fingerprint(change->presented_key);
    // The page must send back the exact fingerprint it was shown for the presented key. A mismatch
    // changes nothing.
    if (args.string("fingerprint") != shown) {
        return fail("the fingerprint " + args.string("fingerprint") + " is not the refused key's (" + shown +
                    "); nothing was changed");
    }
    // The recorded line number and both keys go to replace_known_host_key, which works on the
    // file's current text.
    auto edited = edit_known_hosts(known_hosts_path(context.paths.home), [&](std::string_view text) {
        return replace_known_host_key(text, change->line, change->recorded_key, change->presented_key);
    });
    if (!edited) return std::move(edited).take_error();
    // The record is forgotten only after the edit succeeded, so a failed edit leaves it waiting to
    // be tried again.
    reviews.forget(id);
    return Json(nullptr);
}

Result<Json> known_hosts_list(const Args&, CommandContext& context) {
    auto text = read_known_hosts(known_hosts_path(context.paths.home));
    // The read error is prefixed so the page can tell where it came from.
    if (!text) return fail("known_hosts error: " + text.error());
    Json entries = Json::array();
    for (const KnownHostEntry& entry : list_known_hosts(*text)) {
        entries.push_back(Json{{"line", entry.line},
                               {"marker", entry.marker},
                               {"host", entry.hosts},
                               {"type", entry.type},
                               {"fingerprint", entry.fingerprint}});
    }
    return entries;
}

Result<Json> known_hosts_remove(const Args& args, CommandContext& context) {
    // The u32 is capped at 2^30 before the cast so it always fits an int: 4000000000 becomes
    // 1073741824.
    const int line = static_cast<int>(std::min<std::uint32_t>(args.u32("line"), 1u << 30));
    const std::string fingerprint = args.string("fingerprint");
    auto edited = edit_known_hosts(known_hosts_path(context.paths.home), [&](std::string_view text) {
        return remove_known_host(text, line, fingerprint);
    });
    if (!edited) return std::move(edited).take_error();
    return Json(nullptr);
}

}  // namespace

void register_host_key_commands(CommandTable& table) {
    table.add(
        {"session_host_key", {{"sessionId", ArgKind::String}}, RunMode::Task, on_session(session_host_key)});
    table.add({"host_key_review", {{"id", ArgKind::String}}, RunMode::Task, host_key_review});
    table.add({"host_key_trust",
               {{"id", ArgKind::String}, {"fingerprint", ArgKind::String}},
               RunMode::Task,
               host_key_trust});
    table.add({"known_hosts_list", {}, RunMode::Task, known_hosts_list});
    table.add({"known_hosts_remove",
               {{"line", ArgKind::U32}, {"fingerprint", ArgKind::String}},
               RunMode::Task,
               known_hosts_remove});
}

}  // namespace quillon
