#include "commands/fs_commands.h"

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "core/page_channel.h"
#include "core/ids.h"
#include "files/file_commands.h"
#include "files/local_files.h"
#include "files/open_edit.h"
#include "files/transfer.h"
#include "files/tree_transfer.h"
#include "platform/paths.h"

namespace quillon {

namespace {

// Sends each {done, total} on the page's channel (keys in that order); only the newest counts,
// so a page that is behind gets the latest. A page that is gone is no reason to stop a
// transfer, so the outcome of a send is ignored.
Progress to_page(const std::shared_ptr<PageChannel>& channel) {
    return [channel](std::uint64_t done, std::uint64_t total) {
        Json message = Json::object();
        message["done"] = done;
        message["total"] = total;
        (void)channel->send_latest(message);
    };
}

// Runs a transfer with a token that `transfer_cancel` naming the same progress channel of the
// same page cancels; it is listed for that while it runs.
Result<Json> cancellable(CommandContext& context, const Args& args,
                         const std::function<Result<void>(const Progress&, const CancelToken&)>& body) {
    const std::shared_ptr<PageChannel> channel = args.channel("onProgress");
    auto token = std::make_shared<CancelToken>();
    const auto listed = context.state.transfers().add(channel->key(), token);
    return null_or(unless_cancelled(token.get(), body(to_page(channel), *token)));
}

// A path argument: no file system can hold a NUL in a name, and neither an SFTP server, which
// reads C strings, nor a command line carries one; refused before it could cut a path short.
std::optional<std::string> no_nul(const Json& value) {
    if (value.get_ref<const std::string&>().find('\0') == std::string::npos) return std::nullopt;
    return "a path without NUL characters";
}

ArgSpec path_arg(const char* name) { return {name, ArgKind::String, false, no_nul}; }
ArgSpec paths_arg(const char* name) { return {name, ArgKind::StringArray, false, no_nul}; }

void register_remote_file_commands(CommandTable& table) {
    const ArgSpec session{"sessionId", ArgKind::String};
    const ArgSpec path = path_arg("path");
    table.add(
        {"fs_home", {session}, RunMode::Task, on_session([](const Session& s, const Args&, CommandContext&) {
             return fs_home(s);
         })});
    table.add({"fs_list",
               {session, path},
               RunMode::Task,
               on_session([](const Session& s, const Args& a, CommandContext&) {
                   return fs_list(s, a.string("path"));
               })});
    table.add({"fs_mkdir",
               {session, path},
               RunMode::Task,
               on_session([](const Session& s, const Args& a, CommandContext&) {
                   return fs_mkdir(s, a.string("path"));
               })});
    table.add({"fs_rename",
               {session, path_arg("from"), path_arg("to")},
               RunMode::Task,
               on_session([](const Session& s, const Args& a, CommandContext&) {
                   return fs_rename(s, a.string("from"), a.string("to"));
               })});
    table.add({"fs_delete",
               {session, path, {"recursive", ArgKind::Boolean}},
               RunMode::Task,
               on_session([](const Session& s, const Args& a, CommandContext&) {
                   return fs_delete(s, a.string("path"), a.boolean("recursive"));
               })});
}

void register_transfer_commands(CommandTable& table) {
    const ArgSpec session{"sessionId", ArgKind::String};
    const ArgSpec progress{"onProgress", ArgKind::Channel};
    table.add({"fs_download",
               {session, path_arg("remote"), path_arg("local"), progress},
               RunMode::Task,
               on_session([](const Session& s, const Args& a, CommandContext& context) {
                   return cancellable(context, a, [&](const Progress& progress, const CancelToken& cancel) {
                       return download_file(s, a.string("remote"), local_path(a.string("local")), progress,
                                            TransferControl{&cancel, true});
                   });
               })});
    table.add({"fs_upload",
               {session, path_arg("local"), path_arg("remote"), progress},
               RunMode::Task,
               on_session([](const Session& s, const Args& a, CommandContext& context) {
                   return cancellable(context, a, [&](const Progress& progress, const CancelToken& cancel) {
                       return fs_upload(s, a.string("local"), a.string("remote"), progress,
                                        TransferControl{&cancel, true});
                   });
               })});
    table.add({"fs_upload_tree",
               {session, paths_arg("locals"), path_arg("remoteDir"), progress},
               RunMode::Task,
               on_session([](const Session& s, const Args& a, CommandContext& context) {
                   return cancellable(context, a, [&](const Progress& progress, const CancelToken& cancel) {
                       return fs_upload_tree(s, a.strings("locals"), a.string("remoteDir"), progress,
                                             &cancel);
                   });
               })});
    table.add({"fs_download_tree",
               {session, paths_arg("remotes"), path_arg("localDir"), progress},
               RunMode::Task,
               on_session([](const Session& s, const Args& a, CommandContext& context) {
                   return cancellable(context, a, [&](const Progress& progress, const CancelToken& cancel) {
                       return fs_download_tree(s, a.strings("remotes"), a.string("localDir"), progress,
                                               &cancel);
                   });
               })});
    table.add({"fs_copy",
               {{"srcSession", ArgKind::String},
                paths_arg("srcPaths"),
                {"dstSession", ArgKind::String},
                path_arg("dstDir"),
                progress},
               RunMode::Task,
               [](const Args& a, CommandContext& context) -> Result<Json> {
                   // The paths are judged before the sessions are looked up.
                   const auto paths = a.strings("srcPaths");
                   if (auto split = split_remote_paths(paths); !split) return std::move(split).take_error();
                   auto from = context.state.lookup_session(a.string("srcSession"));
                   if (!from) return std::move(from).take_error();
                   auto to = context.state.lookup_session(a.string("dstSession"));
                   if (!to) return std::move(to).take_error();
                   return cancellable(context, a, [&](const Progress& progress, const CancelToken& cancel) {
                       return fs_copy(**from, paths, **to, a.string("dstDir"), progress, &cancel);
                   });
               }});
    // Stops the running transfer that was given this progress channel by the calling page.
    // Answers null whether or not one was running.
    table.add({"transfer_cancel",
               {progress},
               RunMode::Direct,
               [](const Args& a, CommandContext& context) -> Result<Json> {
                   context.state.transfers().cancel(a.channel("onProgress")->key());
                   return Json(nullptr);
               }});
}

std::optional<std::string> an_edit_choice(const Json& value) {
    if (edit_choice(value.get_ref<const std::string&>())) return std::nullopt;
    return R"("overwrite", "download" or "copy")";
}

void register_open_edit_commands(CommandTable& table) {
    const ArgSpec session{"sessionId", ArgKind::String};
    const ArgSpec remote = path_arg("remote");
    // Every copy lives in the user's private folder: opened ones in the session's folder,
    // edited ones in a fresh folder each.
    table.add({"fs_open",
               {session, remote},
               RunMode::Task,
               on_session([](const Session& s, const Args& a, CommandContext& context) -> Result<Json> {
                   auto opened = fs_open(s, context.paths.temp, {a.string("sessionId")}, a.string("remote"));
                   if (!opened) return std::move(opened).take_error();
                   return Json(std::move(*opened));
               })});
    table.add({"fs_edit",
               {session, remote},
               RunMode::Task,
               on_session([](const Session& s, const Args& a, CommandContext& context) -> Result<Json> {
                   const std::string id = a.string("sessionId");
                   const std::string remote_path = a.string("remote");
                   auto copy = fs_edit(s, context.paths.temp, {"edit", new_id()}, remote_path);
                   if (!copy) return std::move(copy).take_error();
                   // The watcher looks its session up afresh at every tick and ends with it.
                   AppState& state = context.state;
                   SessionLookup lookup = [&state, id]() -> std::shared_ptr<const Session> {
                       auto found = state.lookup_session(id);
                       return found ? *found : nullptr;
                   };
                   state.edit_watchers().start(std::move(lookup), context.events,
                                               std::make_shared<EditedCopy>(id, remote_path, copy->local,
                                                                            copy->downloaded, copy->server));
                   return Json(path_text(copy->local));
               })});
    // Settles the conflict an "edit-conflict" event announced, as the user chose; answers the
    // remote path the copy goes back to from now on.
    table.add({"fs_edit_resolve",
               {session, {"editId", ArgKind::String}, {"choice", ArgKind::String, false, an_edit_choice}},
               RunMode::Task,
               on_session([](const Session& s, const Args& a, CommandContext& context) -> Result<Json> {
                   auto copy = context.state.edit_watchers().find(a.string("editId"));
                   if (!copy || copy->session_id() != a.string("sessionId"))
                       return fail("the edited copy is no longer watched");
                   auto resolved = copy->resolve(s, *edit_choice(a.string("choice")));
                   if (!resolved) return std::move(resolved).take_error();
                   return Json(std::move(*resolved));
               })});
    // A fresh folder in the user's private folder for the copies of one drag out of a window,
    // so that they never meet a file of the user's or of an earlier drag.
    table.add(
        {"drag_out_folder", {}, RunMode::Task, [](const Args&, CommandContext& context) -> Result<Json> {
             auto folder = private_subfolder(context.paths.temp, {"drag", new_id()});
             if (!folder) return std::move(folder).take_error();
             return Json(path_text(*folder));
         }});
}

}  // namespace

void register_fs_commands(CommandTable& table) {
    register_remote_file_commands(table);
    register_transfer_commands(table);
    register_open_edit_commands(table);
    table.add({"local_is_dir",
               {paths_arg("paths")},
               RunMode::Direct,
               [](const Args& args, CommandContext&) -> Result<Json> {
                   Json out = Json::array();
                   for (bool is_dir : local_is_dir(args.strings("paths"))) out.push_back(is_dir);
                   return out;
               }});
}

}  // namespace quillon
