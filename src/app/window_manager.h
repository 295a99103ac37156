#pragma once

#include "commands/command_table.h"
#include "core/events.h"
#include "core/json.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <string>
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

// A window service's arguments once checked: the command table's kinds and ranged integers.
struct ServiceArgs {
    Args args;
    std::map<std::string, int> integers;
};

// One call of a window service, its arguments checked before the service runs.
struct ServiceCall {
    Bridge& caller;
    const Json& raw;  // the arguments as sent, for values of any type (an event's payload)
    ServiceArgs decoded;
    Reply reply;

    const Args& args() const { return decoded.args; }
    std::optional<int> integer(const std::string& name) const {
        auto it = decoded.integers.find(name);
        return it == decoded.integers.end() ? std::nullopt : std::optional<int>(it->second);
    }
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

    // Runs the window service `service` ("window_create", "emit", ...) for a page. Its arguments
    // are checked as a command's are; a bad argument, an unknown service or a failure inside
    // the service is answered with a text through `reply`, exactly once.
    void run_service(Bridge& caller, const std::string& service, const Json& args,
                     const std::shared_ptr<Outlet>& outlet, Reply reply);

    // The services behind run_service.
    Json window_list() const;
    Result<Json> focus_window(const std::string& label);
    void open_dialog(const Json& options, Reply reply);
    void save_dialog(const Json& options, Reply reply);
    Result<Json> start_drag(ServiceCall& call);

private:
    void deliver(const QString& label, const QString& event, const QString& payload);

    QWebEngineProfile* profile_;
    Backend* backend_ = nullptr;
    std::vector<QPointer<AppWindow>> windows_;
};

}  // namespace quillon
