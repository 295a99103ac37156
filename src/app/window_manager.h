#pragma once

#include "core/commands.h"
#include "core/events.h"
#include "core/json.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class QWebEngineProfile;

namespace quillon {

class AppWindow;
class Backend;
class Bridge;
class Outlet;

struct WindowOptions {
    QString label;
    QString url;  // relative to the page's base, e.g. "index.html?server=…"
    QString title;
    int width = 800;
    int height = 600;
    std::optional<int> x;
    std::optional<int> y;
};

// Owns the set of application windows and the window-shell services the page uses: window
// creation, geometry and focus, events between windows, dialogs, paths, version, restart,
// dragging files out. Lives on the window thread; events may be emitted from any thread.
class WindowManager : public QObject, public EventSink {
    Q_OBJECT
public:
    explicit WindowManager(QWebEngineProfile* profile);
    void attach(Backend& backend) { backend_ = &backend; }

    Result<AppWindow*> create_window(const WindowOptions& options);
    std::vector<AppWindow*> windows() const;

    void emit_all(const std::string& event, const Json& payload) override;
    void emit_to(const std::string& label, const std::string& event, const Json& payload) override;

    // The application-menu callback. Only "settings" is handled: "open-settings" goes to the
    // first window that is the active window, and to no other.
    void handle_menu_event(const QString& id);

    void run_service(Bridge& caller, const std::string& service, const Json& args,
                     const std::shared_ptr<Outlet>& outlet, Reply reply);

private:
    void deliver(const QString& label, const QString& event, const QString& payload);
    Json window_list() const;
    void open_dialog(const Json& options, Reply reply);
    void save_dialog(const Json& options, Reply reply);
    Result<Json> start_drag(Bridge& caller, const Json& args, const std::shared_ptr<Outlet>& outlet);

    QWebEngineProfile* profile_;
    Backend* backend_ = nullptr;
    std::vector<QPointer<AppWindow>> windows_;
};

}  // namespace quillon
