/*
 * Creates and tracks the application windows and routes events to their pages. create_window
 * checks the label and URL, sizes the window so its page area matches the request, and keeps a
 * QPointer to it. windows() skips windows already destroyed, so every lookup sees only live ones.
 * emit_all and emit_to turn the payload into JSON text and queue its delivery onto this object's
 * thread, where each matching window's bridge receives it.
 */
#include "app/window_manager.h"

#include "app/app_window.h"
#include "app/bridge.h"
#include "app/scheme_handler.h"

#include <QLayout>
#include <QUrl>
#include <QWebEngineView>
#include <QWindow>

namespace quillon {

namespace {

QString qstr(const std::string& s) { return QString::fromStdString(s); }

// Converts to device pixels: (100, 50) at scale 1.5 gives {x: 150, y: 75}.
Json point(QPoint p, qreal scale) { return Json{{"x", qRound(p.x() * scale)}, {"y", qRound(p.y() * scale)}}; }

Json size(QSize s, qreal scale) {
    return Json{{"width", qRound(s.width() * scale)}, {"height", qRound(s.height() * scale)}};
}

// Allows 1 to 128 letters, digits, '-', '_', '/' or ':'. "main" and "editor/2" pass, while "a b"
// does not.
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
    // Labels are unique among live windows; a destroyed window's label can be used again.
    for (AppWindow* window : windows()) {
        if (window->label() == options.label) {
            return fail("a window with the label " + options.label.toStdString() + " already exists");
        }
    }
    const QUrl url = page_url(options.url);
    if (url.scheme() != QLatin1String(app_scheme) || url.host() != QLatin1String(app_host)) {
        return fail("window url must be a page of the application: " + options.url.toStdString());
    }
    // Needs attach() to have been called, since *backend_ is dereferenced here.
    auto* window = new AppWindow(*backend_, *this, profile_, options.label, options.title);
    // The size asked for is the page's, as the inner rectangle reports it: a menu bar comes on top.
    const QWidget* menu = window->layout() ? window->layout()->menuBar() : nullptr;
    // A menu bar that wraps reports its height for the given width. For example, a 600 request
    // with a 24-pixel menu bar makes the window 624 high.
    const int menu_height = !menu                       ? 0
                            : menu->hasHeightForWidth() ? menu->heightForWidth(options.width)
                                                        : menu->sizeHint().height();
    window->resize(options.width, options.height + menu_height);
    // The window is moved only when both coordinates are given; otherwise its placement is left as
    // Qt chooses.
    if (options.x && options.y) window->move(*options.x, *options.y);
    windows_.emplace_back(window);
    window->load(url);
    window->show();
    return window;
}

std::vector<AppWindow*> WindowManager::windows() const {
    std::vector<AppWindow*> out;
    for (const auto& window : windows_) {
        // A QPointer turns null when its window is deleted, so closed windows drop out here.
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

// An empty label means every window.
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
    // Any other menu id is ignored.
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
        // Read per window, since each window has its own device pixel ratio.
        const qreal scale = window->devicePixelRatioF();
        // The inner rectangle is the page's: below the window's menu bar, where the view is.
        const QRect inner(window->view()->mapToGlobal(QPoint(0, 0)), window->view()->size());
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

}  // namespace quillon
