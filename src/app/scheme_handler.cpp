/*
 * Registers the application's URL scheme and serves the page's files from Qt resources.
 * register_app_scheme declares the scheme's syntax and flags. AppSchemeHandler checks each
 * request's host and method, maps the URL path to a resource path, reads the whole file into a
 * buffer owned by the job, and replies with a content type taken from the file's extension.
 */
#include "app/scheme_handler.h"

#include <QBuffer>
#include <QFile>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace quillon {

void register_app_scheme() {
    QWebEngineUrlScheme scheme(app_scheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // ES module scripts need CorsEnabled; LocalScheme keeps remote pages from loading ours.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

namespace {

// The types the page depends on are fixed here; any other extension falls back to the MIME
// database, matched by extension only.
QByteArray content_type(const QString& path) {
    if (path.endsWith(QLatin1String(".js")) || path.endsWith(QLatin1String(".mjs"))) return "text/javascript";
    if (path.endsWith(QLatin1String(".css"))) return "text/css";
    if (path.endsWith(QLatin1String(".html"))) return "text/html";
    if (path.endsWith(QLatin1String(".svg"))) return "image/svg+xml";
    return QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toUtf8();
}

// An empty result means refused. For example "/" gives ":/ui/index.html" and "/app.js" gives
// ":/ui/app.js".
QString resource_for(const QString& url_path) {
    if (url_path == QLatin1String("/qwebchannel.js")) return QStringLiteral(":/qtwebchannel/qwebchannel.js");
    if (url_path.isEmpty() || url_path == QLatin1String("/")) return QStringLiteral(":/ui/index.html");
    // Any "..", even inside a name, is refused, so a path cannot climb out of ":/ui".
    if (url_path.contains(QLatin1String(".."))) return {};
    return QStringLiteral(":/ui") + url_path;
}

}  // namespace

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    // Only GET requests to the app host are served; anything else is denied rather than reported
    // as not found.
    if (url.host() != QLatin1String(app_host) || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QString resource = resource_for(url.path());
    QFile file(resource);
    if (resource.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // Parented to the job, so it is freed together with the job.
    auto* buffer = new QBuffer(job);
    buffer->setData(file.readAll());
    buffer->open(QIODevice::ReadOnly);
    job->reply(content_type(resource), buffer);
}

}  // namespace quillon
