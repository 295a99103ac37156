#pragma once

#include "core/json.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>
#include <mutex>

class QWebEnginePage;

namespace quillon {

class Backend;
class Bridge;
class PageChannel;
class WindowManager;

// A thread-safe link from task threads to one live page of a bridge. Closed when the page
// navigates or the window closes, after which posts are dropped and report false.
class Outlet {
public:
    explicit Outlet(Bridge* bridge) : bridge_(bridge) {}
    void close();
    // Runs `fn(bridge)` on the bridge's thread, in posting order. False once closed.
    bool post(std::function<void(Bridge&)> fn);
    // Runs `fn(bridge)` on the bridge's thread once `delay` has passed. False once closed.
    bool post_later(std::chrono::milliseconds delay, std::function<void(Bridge&)> fn);
    // False once closed.
    bool is_open();

private:
    std::mutex mutex_;
    Bridge* bridge_;
};

// A channel created by the page behind `outlet`, addressed by the page's channel id.
std::shared_ptr<PageChannel> make_page_channel(std::shared_ptr<Outlet> outlet, int id);

// The page's only door to the backend: one per window, published on the window's web channel.
// Calls from the page arrive on the window thread; replies, channel messages and events go
// back as signals. Answers only pages served from our own scheme.
class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(Backend& backend, WindowManager& windows, QWebEnginePage* page, QObject* parent = nullptr);
    ~Bridge() override;

    void deliver_event(const QString& event, const QString& payload_json);

    // Calls a command of the table, or a window-shell service ("shell|..."); the outcome comes
    // back through `settled` with the same id.
    Q_INVOKABLE void invoke(int call_id, const QString& name, const QString& args_json);

private:
    // A new page instance announces itself: replies and channels of the previous one die.
    void reset_page();

signals:
    void settled(int call_id, bool ok, const QString& payload);
    void channelMessage(int channel_id, bool bytes, const QString& data);
    void event(const QString& name, const QString& payload);

private:
    bool from_our_page() const;
    static void finish(const std::shared_ptr<Outlet>& outlet, int call_id, bool ok, QString payload);
    void run_shell_service(int call_id, const std::string& service, const Json& args);

    Backend& backend_;
    WindowManager& windows_;
    QPointer<QWebEnginePage> page_;
    std::shared_ptr<Outlet> outlet_;
    QTimer release_timer_;  // gives freed memory back once calls have settled for a moment
};

}  // namespace quillon
