/*
 * Builds one application window: a web view whose page only accepts navigation to the app's own
 * scheme and host, refuses pop-ups, and gets the window's label from a script run at document
 * creation. A Bridge is published on the page's web channel as "quillon". Desktop file drags reach
 * the page through that bridge as events. The menu bar sits above the view in a layout with no
 * margins. Nothing shows until load is called after construction.
 */
#include "app/app_window.h"

#include "app/app_menu.h"
#include "app/bridge.h"
#include "app/desktop_drops.h"
#include "app/scheme_handler.h"
#include "core/json.h"

#include <QMenuBar>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace quillon {

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    // Every navigation, the first load included, must target app_scheme and app_host; any other
    // URL is refused.
    return url.scheme() == QLatin1String(app_scheme) && url.host() == QLatin1String(app_host);
}

// Returning null refuses every request for a new window or tab.
QWebEnginePage* AppPage::createWindow(WebWindowType) { return nullptr; }

AppWindow::AppWindow(Backend& backend, WindowManager& windows, QWebEngineProfile* profile,
                     const QString& label, const QString& title)
    : label_(label), view_(new QWebEngineView(this)) {
    // Closing deletes the window, and with it its child view and bridge.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);

    auto* page = new AppPage(profile, view_);
    view_->setPage(page);
    view_->setContextMenuPolicy(Qt::NoContextMenu);

    // The page learns its window's label before its own script runs.
    QWebEngineScript label_script;
    label_script.setName(QStringLiteral("quillon-label"));
    label_script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    label_script.setWorldId(QWebEngineScript::MainWorld);
    label_script.setRunsOnSubFrames(false);
    label_script.setSourceCode(QStringLiteral("window.__QUILLON_LABEL__ = %1;")
                                   .arg(QString::fromStdString(json_text(Json(label.toStdString())))));
    page->scripts().insert(label_script);

    bridge_ = new Bridge(backend, windows, page, this);
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("quillon"), bridge_);
    page->setWebChannel(channel);

    // Local files dragged in from the desktop go to the page as "desktop-drag" events.
    new DesktopDrops(view_, [bridge = bridge_](const Json& event) {
        bridge->deliver_event(QStringLiteral("desktop-drag"), QString::fromStdString(json_text(event)));
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setMenuBar(make_app_menu(this, windows));
    layout->addWidget(view_);
}

void AppWindow::load(const QUrl& url) { view_->load(url); }

}  // namespace quillon
