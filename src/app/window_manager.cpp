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

#include <filesystem>

namespace quillon {

namespace {

QString qstr(const std::string& s) { return QString::fromStdString(s); }

std::string text_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<int> int_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return std::nullopt;
    return static_cast<int>(it->get<double>());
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

void WindowManager::run_service(Bridge& caller, const std::string& service, const Json& args,
                                const std::shared_ptr<Outlet>& outlet, Reply reply) {
    if (service == "window_create") {
        WindowOptions options;
        options.label = qstr(text_arg(args, "label"));
        options.url = qstr(text_arg(args, "url"));
        options.title = qstr(text_arg(args, "title"));
        options.width = int_arg(args, "width").value_or(options.width);
        options.height = int_arg(args, "height").value_or(options.height);
        options.x = int_arg(args, "x");
        options.y = int_arg(args, "y");
        auto created = create_window(options);
        reply(created ? Result<Json>(nullptr) : Result<Json>(std::move(created).take_error()));
    } else if (service == "window_list") {
        reply(window_list());
    } else if (service == "window_focus") {
        for (AppWindow* window : windows()) {
            if (window->label() == qstr(text_arg(args, "label"))) {
                window->raise();
                window->activateWindow();
                reply(nullptr);
                return;
            }
        }
        reply(fail("window not found: " + text_arg(args, "label")));
    } else if (service == "emit") {
        const std::string event = text_arg(args, "event");
        if (event.empty()) return reply(fail("event name missing"));
        const Json payload = args.contains("payload") ? args.at("payload") : Json(nullptr);
        const std::string to = text_arg(args, "to");
        to.empty() ? emit_all(event, payload) : emit_to(to, event, payload);
        reply(nullptr);
    } else if (service == "dialog_open") {
        open_dialog(args.value("options", Json::object()), std::move(reply));
    } else if (service == "dialog_save") {
        save_dialog(args.value("options", Json::object()), std::move(reply));
    } else if (service == "temp_dir") {
        reply(QDir::toNativeSeparators(QDir::tempPath()).toStdString());
    } else if (service == "join_path") {
        std::filesystem::path joined;
        for (const Json& part : args.value("parts", Json::array())) {
            if (!part.is_string()) return reply(fail("path parts must be strings"));
            joined /= std::filesystem::path(part.get<std::string>());
        }
        reply(joined.string());
    } else if (service == "version") {
        reply(std::string(identity::version));
    } else if (service == "restart") {
        QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                QCoreApplication::arguments().mid(1));
        reply(nullptr);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    } else if (service == "start_drag") {
        reply(start_drag(caller, args, outlet));
    } else {
        reply(fail("unknown window service " + service));
    }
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

Result<Json> WindowManager::start_drag(Bridge& caller, const Json& args,
                                       const std::shared_ptr<Outlet>& outlet) {
    auto* source = qobject_cast<QWidget*>(caller.parent());
    if (!source) return fail("no window to drag from");
    QList<QUrl> urls;
    for (const Json& item : args.value("item", Json::array())) {
        if (!item.is_string()) return fail("drag items must be local paths");
        urls.push_back(QUrl::fromLocalFile(qstr(item.get<std::string>())));
    }
    if (urls.isEmpty()) return fail("nothing to drag");

    QPixmap icon;
    const QString icon_text = qstr(text_arg(args, "icon"));
    if (icon_text.startsWith(QLatin1String("data:"))) {
        icon.loadFromData(QByteArray::fromBase64(icon_text.section(u',', 1).toLatin1()));
    } else if (!icon_text.isEmpty()) {
        icon.load(icon_text);
    }
    std::shared_ptr<Channel> events;
    if (auto it = args.find("onEvent"); it != args.end() && it->is_object() && it->contains(channel_key)) {
        events = make_channel(outlet, it->at(channel_key).get<int>());
    }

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
