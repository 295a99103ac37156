#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace quillon {

inline constexpr const char* app_scheme = "quillon";
inline constexpr const char* app_host = "app";

// Must run before the QApplication exists.
void register_app_scheme();

// Serves the page out of the executable's compressed resources (":/ui/..."); nothing is read
// from disk at run time. Also serves the web channel client script shipped inside Qt.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace quillon
