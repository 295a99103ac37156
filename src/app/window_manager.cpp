#include "app/window_manager.h"

#include "app/app_window.h"
#include "app/bridge.h"
#include "app/scheme_handler.h"
#include "core/channel.h"
#include "core/identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QDrag>
#include <QFileDialog>
#include <QMimeData>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <QWindow>

#include <cstdint>
#include <filesystem>
#include <map>

namespace quillon {

namespace {

QString qstr(const std::string& s) { return QString::fromStdString(s); }

std::string text_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

Json point(QPoint p, qreal scale) { return Json{{"x", qRound(p.x() * scale)}, {"y", qRound(p.y() * scale)}}; }

Json size(QSize s, qreal scale) {
    return Json{{"width", qRound(s.width() * scale)}, {"height", qRound(s.height() * scale)}};
}

bool valid_label(const QString& label) {
    if (label.isEmpty() || label.size() > 128) return false;
    return std::all_of(label.begin(), label.end(), [](QChar c) {
        return c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'/' || c == u':';
    });
}

QUrl page_url(const QString& relative) {
    const QUrl base(QStringLiteral("%1://%2/").arg(app_scheme, app_host));
    return base.resolved(QUrl(relative.isEmpty() ? QStringLiteral("index.html") : relative));
}

}  // namespace

WindowManager::WindowManager(QWebEngineProfile* profile) : profile_(profile) {}

Result<AppWindow*> WindowManager::create_window(const WindowOptions& options) {
    if (!valid_label(options.label)) return fail("invalid window label: " + options.label.toStdString());
    for (AppWindow* window : windows()) {
        if (window->label() == options.label) {
            return fail("a window with the label " + options.label.toStdString() + " already exists");
        }
    }
    const QUrl url = page_url(options.url);
    if (url.scheme() != QLatin1String(app_scheme) || url.host() != QLatin1String(app_host)) {
        return fail("window url must be a page of the application: " + options.url.toStdString());
    }
    auto* window = new AppWindow(*backend_, *this, profile_, options.label, options.title);
    window->resize(options.width, options.height);
    if (options.x && options.y) window->move(*options.x, *options.y);
    windows_.emplace_back(window);
    window->load(url);
    window->show();
    return window;
}

std::vector<AppWindow*> WindowManager::windows() const {
    std::vector<AppWindow*> out;
    for (const auto& window : windows_) {
        if (window) out.push_back(window.data());
    }
    return out;
}

void WindowManager::emit_all(const std::string& event, const Json& payload) {
    deliver({}, qstr(event), qstr(json_text(payload)));
}

void WindowManager::emit_to(const std::string& label, const std::string& event, const Json& payload) {
    deliver(qstr(label), qstr(event), qstr(json_text(payload)));
}

void WindowManager::deliver(const QString& label, const QString& event, const QString& payload) {
    // Events may come from task threads; windows are only touched on their own thread.
    QMetaObject::invokeMethod(
        this,
        [this, label, event, payload] {
            for (AppWindow* window : windows()) {
                if (label.isEmpty() || window->label() == label)
                    window->bridge()->deliver_event(event, payload);
            }
        },
        Qt::QueuedConnection);
}

void WindowManager::handle_menu_event(const QString& id) {
    if (id != QLatin1String("settings")) return;
    for (AppWindow* window : windows()) {
        if (window->isActiveWindow()) {
            emit_to(window->label().toStdString(), "open-settings", nullptr);
            return;
        }
    }
}

Json WindowManager::window_list() const {
    Json list = Json::array();
    for (AppWindow* window : windows()) {
        const qreal scale = window->devicePixelRatioF();
        const QRect inner = window->geometry();
        const QRect outer = window->frameGeometry();
        list.push_back(Json{{"label", window->label().toStdString()},
                            {"title", window->windowTitle().toStdString()},
                            {"focused", window->isActiveWindow()},
                            {"scaleFactor", scale},
                            {"innerPosition", point(inner.topLeft(), scale)},
                            {"innerSize", size(inner.size(), scale)},
                            {"outerPosition", point(outer.topLeft(), scale)},
                            {"outerSize", size(outer.size(), scale)}});
    }
    return list;
}

namespace {

// Window geometry in logical pixels. X11 keeps sizes and positions in 16 bits; anything
// outside is a caller's mistake, refused rather than cast.
constexpr std::int64_t max_extent = 32767;
constexpr std::int64_t min_position = -32768;

// An integer argument of a window service and the range it must lie in.
struct IntegerArg {
    std::string name;
    std::int64_t min;
    std::int64_t max;
    bool optional = true;
};

// A window service: its arguments are checked like a command's before it runs.
struct Service {
    std::vector<ArgSpec> args;
    std::vector<IntegerArg> integers;
    void (*run)(WindowManager& windows, ServiceCall& call);
};

std::optional<std::string> check_dialog_options(const Json& options) {
    for (const char* key : {"title", "defaultPath"}) {
        auto it = options.find(key);
        if (it != options.end() && !it->is_null() && !it->is_string())
            return "options whose `" + std::string(key) + "` is a string";
    }
    for (const char* key : {"directory", "multiple"}) {
        auto it = options.find(key);
        if (it != options.end() && !it->is_null() && !it->is_boolean())
            return "options whose `" + std::string(key) + "` is a boolean";
    }
    return std::nullopt;
}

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
              options.width = call.integer("width").value_or(options.width);
              options.height = call.integer("height").value_or(options.height);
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
              const Json payload =
                  call.raw.is_object() ? call.raw.value("payload", Json(nullptr)) : Json(nullptr);
              const std::string to = call.args().optional_string("to").value_or("");
              to.empty() ? windows.emit_all(event, payload) : windows.emit_to(to, event, payload);
              call.reply(nullptr);
          }}},
        {"dialog_open",
         {{{"options", ArgKind::Object, true, check_dialog_options}},
          {},
          [](WindowManager& windows, ServiceCall& call) {
              windows.open_dialog(call.args().has("options") ? call.args().json("options") : Json::object(),
                                  std::move(call.reply));
          }}},
        {"dialog_save",
         {{{"options", ArgKind::Object, true, check_dialog_options}},
          {},
          [](WindowManager& windows, ServiceCall& call) {
              windows.save_dialog(call.args().has("options") ? call.args().json("options") : Json::object(),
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
              call.reply(joined.string());
          }}},
        {"version",
         {{}, {}, [](WindowManager&, ServiceCall& call) { call.reply(std::string(identity::version)); }}},
        {"restart",
         {{},
          {},
          [](WindowManager&, ServiceCall& call) {
              QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                      QCoreApplication::arguments().mid(1));
              call.reply(nullptr);
              QTimer::singleShot(0, qApp, &QCoreApplication::quit);
          }}},
        {"start_drag",
         {{{"item", ArgKind::StringArray},
           {"icon", ArgKind::String, true},
           {"mode", ArgKind::String, true},
           {"onEvent", ArgKind::Channel, true}},
          {},
          [](WindowManager& windows, ServiceCall& call) { call.reply(windows.start_drag(call)); }}},
    };
    return table;
}

// Decodes a service's arguments: the command table's checks, then the integers' ranges.
Result<ServiceArgs> decode_service(const std::string& name, const Service& service, const Json& args,
                                   const ChannelResolver& channels) {
    const Command command{name, service.args, RunMode::Direct, {}};
    auto decoded = CommandTable::decode(command, args, channels);
    if (!decoded) return std::move(decoded).take_error();
    ServiceArgs out{std::move(decoded).value(), {}};
    for (const IntegerArg& arg : service.integers) {
        auto it = args.is_object() ? args.find(arg.name) : args.end();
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
        out.integers.emplace(arg.name, static_cast<int>(*value));
    }
    return out;
}

}  // namespace

void WindowManager::run_service(Bridge& caller, const std::string& service, const Json& args,
                                const std::shared_ptr<Outlet>& outlet, Reply reply) {
    // The reply goes out once, also when a service throws after it has answered.
    auto answered = std::make_shared<bool>(false);
    Reply once = [answered, reply = std::move(reply)](Result<Json> result) {
        if (*answered) return;
        *answered = true;
        reply(std::move(result));
    };
    const auto& table = services();
    auto found = table.find(service);
    if (found == table.end()) return once(fail("unknown window service " + service));

    ChannelResolver channels = [outlet](std::uint64_t id) -> std::shared_ptr<Channel> {
        return make_channel(outlet, static_cast<int>(id));
    };
    try {
        auto decoded = decode_service(service, found->second, args, channels);
        if (!decoded) return once(std::move(decoded).take_error());
        ServiceCall call{caller, args, std::move(decoded).value(), once};
        found->second.run(*this, call);
    } catch (const std::exception& e) {
        // A service must never take the process down; its failure is its text.
        once(fail(e.what()));
    }
}

Result<Json> WindowManager::focus_window(const std::string& label) {
    for (AppWindow* window : windows()) {
        if (window->label() == qstr(label)) {
            window->raise();
            window->activateWindow();
            return Json(nullptr);
        }
    }
    return fail("window not found: " + label);
}

void WindowManager::open_dialog(const Json& options, Reply reply) {
    auto* dialog = new QFileDialog(nullptr, qstr(text_arg(options, "title")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const bool multiple = bool_arg(options, "multiple");
    if (bool_arg(options, "directory")) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (auto start = text_arg(options, "defaultPath"); !start.empty()) dialog->setDirectory(qstr(start));
    connect(dialog, &QFileDialog::finished, dialog, [dialog, multiple, reply](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty()) return reply(nullptr);
        if (!multiple) return reply(QDir::toNativeSeparators(files.first()).toStdString());
        Json list = Json::array();
        for (const QString& file : files) list.push_back(QDir::toNativeSeparators(file).toStdString());
        reply(list);
    });
    dialog->open();
}

void WindowManager::save_dialog(const Json& options, Reply reply) {
    auto* dialog = new QFileDialog(nullptr, qstr(text_arg(options, "title")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    if (auto start = text_arg(options, "defaultPath"); !start.empty()) dialog->selectFile(qstr(start));
    connect(dialog, &QFileDialog::finished, dialog, [dialog, reply](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty()) return reply(nullptr);
        reply(QDir::toNativeSeparators(files.first()).toStdString());
    });
    dialog->open();
}

Result<Json> WindowManager::start_drag(ServiceCall& call) {
    auto* source = qobject_cast<QWidget*>(call.caller.parent());
    if (!source) return fail("no window to drag from");
    QList<QUrl> urls;
    for (const std::string& item : call.args().strings("item"))
        urls.push_back(QUrl::fromLocalFile(qstr(item)));
    if (urls.isEmpty()) return fail("nothing to drag");

    QPixmap icon;
    const QString icon_text = qstr(call.args().optional_string("icon").value_or(""));
    if (icon_text.startsWith(QLatin1String("data:"))) {
        icon.loadFromData(QByteArray::fromBase64(icon_text.section(u',', 1).toLatin1()));
    } else if (!icon_text.isEmpty()) {
        icon.load(icon_text);
    }
    std::shared_ptr<Channel> events = call.args().channel("onEvent");

    // The drag runs its own loop; start it after the reply so the page hears "started" first.
    QPointer<QWidget> guard(source);
    QTimer::singleShot(0, source, [guard, urls, icon, events] {
        if (!guard) return;
        auto* drag = new QDrag(guard);
        auto* mime = new QMimeData;
        mime->setUrls(urls);
        drag->setMimeData(mime);
        if (!icon.isNull()) drag->setPixmap(icon);
        const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
        if (events) events->send(Json{{"result", action == Qt::IgnoreAction ? "Cancelled" : "Dropped"}});
    });
    return Json(nullptr);
}

}  // namespace quillon
