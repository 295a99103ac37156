#pragma once

#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

class QWebEngineProfile;
class QWebEngineView;

namespace quillon {

class Backend;
class Bridge;
class WindowManager;

// A page that stays on our own scheme: other navigations and pop-ups are refused.
class AppPage : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
};

// One application window: a web view running the whole page, with its own bridge.
class AppWindow : public QWidget {
    Q_OBJECT
public:
    AppWindow(Backend& backend, WindowManager& windows, QWebEngineProfile* profile, const QString& label,
              const QString& title);

    const QString& label() const { return label_; }
    Bridge* bridge() const { return bridge_; }
    QWebEngineView* view() const { return view_; }
    void load(const QUrl& url);

private:
    QString label_;
    QWebEngineView* view_;
    Bridge* bridge_;
};

}  // namespace quillon
