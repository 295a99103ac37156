/*
 * Starts dragging local files out of a window once the current call has replied. It builds file
 * URLs and an optional pixmap from a data URL or an image path. It then defers the blocking
 * QDrag::exec through a zero-delay timer, guarded against the window's deletion. The outcome is
 * reported on the events channel.
 */
#include "app/drag.h"

#include "core/page_channel.h"

#include <QDrag>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace quillon {

Result<Json> start_file_drag(QWidget* source, const std::vector<std::string>& paths, const QString& icon_text,
                             std::shared_ptr<PageChannel> events) {
    if (!source) return fail("no window to drag from");
    QList<QUrl> urls;
    for (const std::string& path : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    if (urls.isEmpty()) return fail("nothing to drag");

    QPixmap icon;
    if (icon_text.startsWith(QLatin1String("data:"))) {
        // Only the text after the first comma is decoded as base64; if the image cannot be loaded,
        // the pixmap stays null and the drag runs without an icon.
        icon.loadFromData(QByteArray::fromBase64(icon_text.section(u',', 1).toLatin1()));
    } else if (!icon_text.isEmpty()) {
        icon.load(icon_text);
    }

    // The drag runs its own loop; start it after the reply so the page hears "started" first.
    QPointer<QWidget> guard(source);
    QTimer::singleShot(0, source, [guard, urls, icon, events] {
        // If the window is gone before the timer fires, nothing is dragged and no result is sent.
        if (!guard) return;
        auto* drag = new QDrag(guard);
        auto* mime = new QMimeData;
        mime->setUrls(urls);
        drag->setMimeData(mime);
        if (!icon.isNull()) drag->setPixmap(icon);
        const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
        // A move also counts as Dropped; only IgnoreAction is reported as Cancelled.
        if (events) events->send(Json{{"result", action == Qt::IgnoreAction ? "Cancelled" : "Dropped"}});
    });
    // The null reply only says the drag was scheduled.
    return Json(nullptr);
}

}  // namespace quillon
