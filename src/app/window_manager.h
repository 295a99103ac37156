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

// Owns the set of application windows: creation, geometry and focus, and events between
// windows. Lives on the window thread; events may be emitted from any thread.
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

    // The window services of its own (the others are in window_services.h).
    Json window_list() const;
    Result<Json> focus_window(const std::string& label);

private:
    void deliver(const QString& label, const QString& event, const QString& payload);

    QWebEngineProfile* profile_;
    Backend* backend_ = nullptr;
    std::vector<QPointer<AppWindow>> windows_;
};

}  // namespace quillon
