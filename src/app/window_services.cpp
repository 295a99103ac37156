/*
 * Runs the window services a page calls by name. A static table gives each name its argument
 * specs, integer ranges and a function. run_window_service looks the name up, decodes the
 * arguments with the command table's checks and then the range checks of decode_service, and calls
 * the function with a ServiceCall whose reply goes out at most once. The update services share one
 * Updater, made on first use.
 */
#include "app/window_services.h"

#include "app/app_window.h"
#include "app/bridge.h"
#include "app/dialogs.h"
#include "app/drag.h"
#include "app/updater.h"
#include "app/window_manager.h"
#include "core/page_channel.h"
#include "core/identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <map>

namespace quillon {

namespace {

QString qstr(const std::string& s) { return QString::fromStdString(s); }

// Window geometry in logical pixels. X11 keeps sizes and positions in 16 bits; anything
// outside is a caller's mistake, refused rather than cast.
constexpr std::int64_t max_extent = 32767;
// Positions may be negative, from -32768 to 32767.
constexpr std::int64_t min_position = -32768;

// Time limits of update requests, in ms: the page's 30 s and 15 min unless it asks otherwise,
// at most a day.
constexpr std::int64_t max_update_timeout = 24LL * 3600 * 1000;
// Defaults for a call that gives no timeout: 30 s to check, 15 min to download.
constexpr int update_check_timeout = 30'000;
constexpr int update_download_timeout = 900'000;
// Keeps rids within int, so they survive the conversion to int in decode_service.
constexpr std::int64_t max_rid = 0x7fffffff;

// One updater for all windows: an update found by one window's check is that window's handle.
Updater& updater() {
    // Made on the first update call and parented to the application object, so a QApplication must
    // exist by then.
    static Updater* instance = new Updater(updater_config(), qApp);
    return *instance;
}

// An integer argument of a window service and the range it must lie in.
struct IntegerArg {
    std::string name;
    std::int64_t min;
    std::int64_t max;
    // An optional integer may be absent or null; a required one missing fails the call.
    bool optional = true;
};

// A window service: its arguments are checked like a command's before it runs.
struct Service {
    std::vector<ArgSpec> args;
    std::vector<IntegerArg> integers;
    void (*run)(WindowManager& windows, ServiceCall& call);
};

// An unsigned value is compared with max before the cast, so for example 2^63 is refused rather
// than wrapping negative. A non-integer number such as 1.5, or any other JSON type, is refused.
std::optional<std::int64_t> integer_in(const Json& value, const IntegerArg& arg) {
    std::int64_t n = 0;
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(arg.max)) return std::nullopt;
        n = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        n = value.get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    if (n < arg.min || n > arg.max) return std::nullopt;
    return n;
}

// Built once, on first use.
const std::map<std::string, Service, std::less<>>& services() {
    static const std::map<std::string, Service, std::less<>> table = {
        {"window_create",
         {{{"label", ArgKind::String}, {"url", ArgKind::String, true}, {"title", ArgKind::String, true}},
          {{"width", 1, max_extent},
           {"height", 1, max_extent},
           {"x", min_position, max_extent},
           {"y", min_position, max_extent}},
          [](WindowManager& windows, ServiceCall& call) {
              WindowOptions options;
              options.label = qstr(call.args().string("label"));
              options.url = qstr(call.args().optional_string("url").value_or(""));
              options.title = qstr(call.args().optional_string("title").value_or(""));
              // A missing width or height keeps the 800 by 600 of WindowOptions.
              options.width = call.integer("width").value_or(options.width);
              options.height = call.integer("height").value_or(options.height);
              // These stay empty when absent, and create_window moves the window only when both
              // are set.
              options.x = call.integer("x");
              options.y = call.integer("y");
              auto created = windows.create_window(options);
              call.reply(created ? Result<Json>(nullptr) : Result<Json>(std::move(created).take_error()));
          }}},
        {"window_list",
         {{}, {}, [](WindowManager& windows, ServiceCall& call) { call.reply(windows.window_list()); }}},
        {"window_focus",
         {{{"label", ArgKind::String}},
          {},
          [](WindowManager& windows, ServiceCall& call) {
              call.reply(windows.focus_window(call.args().string("label")));
          }}},
        {"emit",
         {{{"event", ArgKind::String}, {"to", ArgKind::String, true}},
          {},
          [](WindowManager& windows, ServiceCall& call) {
              const std::string event = call.args().string("event");
              if (event.empty()) return call.reply(fail("event name missing"));
              // The payload is read from the raw arguments, since it may be any JSON value. A
              // missing one becomes null.
              const Json payload =
                  call.raw.is_object() ? call.raw.value("payload", Json(nullptr)) : Json(nullptr);
              const std::string to = call.args().optional_string("to").value_or("");
              // An empty or missing "to" sends the event to every window.
              to.empty() ? windows.emit_all(event, payload) : windows.emit_to(to, event, payload);
              call.reply(nullptr);
          }}},
        {"dialog_open",
         {{{"options", ArgKind::Object, true, check_dialog_options}},
          {},
          [](WindowManager&, ServiceCall& call) {
              // The reply is moved into the dialog, which answers later once the user has chosen.
              open_file_dialog(call.args().has("options") ? call.args().json("options") : Json::object(),
                               std::move(call.reply));
          }}},
        {"dialog_save",
         {{{"options", ArgKind::Object, true, check_dialog_options}},
          {},
          [](WindowManager&, ServiceCall& call) {
              save_file_dialog(call.args().has("options") ? call.args().json("options") : Json::object(),
                               std::move(call.reply));
          }}},
        {"temp_dir",
         {{},
          {},
          [](WindowManager&, ServiceCall& call) {
              call.reply(QDir::toNativeSeparators(QDir::tempPath()).toStdString());
          }}},
        {"join_path",
         {{{"parts", ArgKind::StringArray, true}},
          {},
          [](WindowManager&, ServiceCall& call) {
              std::filesystem::path joined;
              if (call.args().has("parts")) {
                  for (const std::string& part : call.args().strings("parts"))
                      joined /= std::filesystem::path(part);
              }
              // With no parts, the answer is an empty string.
              call.reply(joined.string());
          }}},
        {"version",
         {{}, {}, [](WindowManager&, ServiceCall& call) { call.reply(std::string(identity::version)); }}},
        {"restart",
         {{},
          {},
          [](WindowManager&, ServiceCall& call) {
              // Starts the same executable again with the same arguments, leaving out the program
              // name.
              QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                      QCoreApplication::arguments().mid(1));
              call.reply(nullptr);
              // A zero timer delays quitting until control returns to the event loop, after the
              // reply has been handed over.
              QTimer::singleShot(0, qApp, &QCoreApplication::quit);
          }}},
        {"update_check",
         {{},
          {{"timeout", 1, max_update_timeout}},
          [](WindowManager&, ServiceCall& call) {
              updater().check(call.integer("timeout").value_or(update_check_timeout), std::move(call.reply));
          }}},
        {"update_download",
         {{{"onEvent", ArgKind::Channel}},
          {{"rid", 1, max_rid, false}, {"timeout", 1, max_update_timeout}},
          [](WindowManager&, ServiceCall& call) {
              // rid is required, so decode_service has always stored it before this runs.
              updater().download(static_cast<std::uint64_t>(*call.integer("rid")),
                                 call.integer("timeout").value_or(update_download_timeout),
                                 call.args().channel("onEvent"), std::move(call.reply));
          }}},
        {"update_install",
         {{},
          {{"rid", 1, max_rid, false}},
          [](WindowManager&, ServiceCall& call) {
              updater().install(static_cast<std::uint64_t>(*call.integer("rid")), std::move(call.reply));
          }}},
        {"update_close",
         {{},
          {{"rid", 1, max_rid, false}},
          [](WindowManager&, ServiceCall& call) {
              updater().close(static_cast<std::uint64_t>(*call.integer("rid")));
              call.reply(nullptr);
          }}},
        {"start_drag",
         {{{"item", ArgKind::StringArray},
           {"icon", ArgKind::String, true},
           {"mode", ArgKind::String, true},
           {"onEvent", ArgKind::Channel, true}},
          {},
          [](WindowManager&, ServiceCall& call) {
              call.reply(
                  start_file_drag(qobject_cast<QWidget*>(call.caller.parent()), call.args().strings("item"),
                                  QString::fromStdString(call.args().optional_string("icon").value_or("")),
                                  call.args().channel("onEvent")));
          }}},
    };
    return table;
}

// Decodes a service's arguments: the command table's checks, then the integers' ranges.
Result<ServiceArgs> decode_service(const std::string& name, const Service& service, const Json& args,
                                   const PageChannelResolver& channels) {
    // A temporary Command reuses the command table's decoding for the string, object and channel
    // arguments.
    const Command command{name, service.args, RunMode::Direct, {}};
    auto decoded = CommandTable::decode(command, args, channels);
    if (!decoded) return std::move(decoded).take_error();
    ServiceArgs out{std::move(decoded).value(), {}};
    for (const IntegerArg& arg : service.integers) {
        // Integers are read from the raw arguments, because the command table does not check them.
        auto it = args.is_object() ? args.find(arg.name) : args.end();
        // A null value counts as absent.
        if (!args.is_object() || it == args.end() || it->is_null()) {
            if (arg.optional) continue;
            return fail("invalid args `" + arg.name + "` for command `" + name + "`: missing required key");
        }
        const auto value = integer_in(*it, arg);
        if (!value) {
            return fail("invalid args `" + arg.name + "` for command `" + name +
                        "`: expected an integer from " + std::to_string(arg.min) + " to " +
                        std::to_string(arg.max) + ", got " + std::string(it->type_name()));
        }
        // Every range in the table lies within int, so the narrowing keeps the value.
        out.integers.emplace(arg.name, static_cast<int>(*value));
    }
    return out;
}

}  // namespace

void run_window_service(WindowManager& windows, Bridge& caller, const std::string& service, const Json& args,
                        const std::shared_ptr<Outlet>& outlet, Reply reply) {
    // The reply goes out once, also when a service throws after it has answered.
    auto answered = std::make_shared<bool>(false);
    // Guards the reply, so a second answer from the same call is dropped.
    Reply once = [answered, reply = std::move(reply)](Result<Json> result) {
        if (*answered) return;
        *answered = true;
        reply(std::move(result));
    };
    const auto& table = services();
    auto found = table.find(service);
    if (found == table.end()) return once(fail("unknown window service " + service));

    // Turns the channel ids the page sends into channels that send to this caller's outlet.
    PageChannelResolver channels = [outlet](std::uint64_t id) -> std::shared_ptr<PageChannel> {
        return make_page_channel(outlet, static_cast<int>(id));
    };
    // An exception from decoding or from the service becomes a failed reply, unless an answer has
    // already gone out.
    try {
        auto decoded = decode_service(service, found->second, args, channels);
        if (!decoded) return once(std::move(decoded).take_error());
        ServiceCall call{caller, args, std::move(decoded).value(), once};
        found->second.run(windows, call);
    } catch (const std::exception& e) {
        // A service must never take the process down; its failure is its text.
        once(fail(e.what()));
    }
}

}  // namespace quillon
