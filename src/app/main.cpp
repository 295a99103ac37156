#include "app/app_window.h"
#include "app/backend.h"
#include "app/scene_graph.h"
#include "app/scheme_handler.h"
#include "app/window_manager.h"
#include "core/identity.h"
#include "core/os_language.h"
#include "platform/termination.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace quillon;

namespace {

// Every page learns the OS language before its own script runs. Read once per process.
void install_locale_script(QWebEngineProfile& profile) {
    QWebEngineScript script;
    script.setName(QStringLiteral("quillon-locale"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QString::fromStdString(os_language_script(preferred_ui_language())));
    profile.scripts()->insert(script);
}

}  // namespace

int main(int argc, char** argv) {
    // `quillon --version` prints the version and ends, without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", identity::product_name, identity::version);
        return EXIT_SUCCESS;
    }
    register_app_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(identity::app_id));
    QApplication::setApplicationDisplayName(QString::fromLatin1(identity::product_name));
    QApplication::setApplicationVersion(QString::fromLatin1(identity::version));
    QApplication::setDesktopFileName(QString::fromLatin1(identity::app_id));
    // Qt keeps the executable's path from its first use: a restart after an update has moved
    // the running program's folder aside starts the program at its original path.
    (void)QCoreApplication::applicationFilePath();
    choose_scene_graph();

    // One persistent profile for every window, so local storage (and its storage events)
    // is shared between windows and kept between runs.
    auto* profile = new QWebEngineProfile(QStringLiteral("quillon"), &app);
    profile->installUrlSchemeHandler(app_scheme, new AppSchemeHandler(profile));
    install_locale_script(*profile);
    // "Copy path" writes the system clipboard from the page; only our own page runs here.
    profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);

    WindowManager windows(profile);
    auto backend = std::make_unique<Backend>(windows);
    windows.attach(*backend);

    auto main_window = windows.create_window({QStringLiteral("main"),
                                              QStringLiteral("index.html"),
                                              QString::fromLatin1(identity::product_name),
                                              1200,
                                              760,
                                              {},
                                              {}});
    if (!main_window) {
        std::fprintf(stderr, "Quillon could not run: %s\n", main_window.error().c_str());
        return EXIT_FAILURE;
    }
    // A request to end the process ends it as closing the last window would, in order.
    std::unique_ptr<QSocketNotifier> terminate;
    if (const int requests = termination_requests(); requests >= 0) {
        terminate = std::make_unique<QSocketNotifier>(requests, QSocketNotifier::Read);
        QObject::connect(terminate.get(), &QSocketNotifier::activated, &app, [requests] {
            drain_termination_requests(requests);
            QCoreApplication::quit();
        });
    }

    const int status = app.exec();
    // Pages must go before the profile they belong to, and before the backend: from now on
    // nothing reaches a page.
    for (AppWindow* window : windows.windows()) delete window;
    // A task still waiting for a server (a connect in progress) keeps what it uses until the
    // process ends.
    if (!backend->shut_down(std::chrono::seconds(5))) (void)backend.release();
    return status;
}
