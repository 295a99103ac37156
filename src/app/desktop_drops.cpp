#include "app/desktop_drops.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include <algorithm>

namespace quillon {

namespace {

bool has_local_files(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return false;
    const QList<QUrl> urls = mime->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

}  // namespace

Json desktop_drag_event(const std::string& type, const QList<QUrl>& urls, QPointF position, qreal ratio) {
    Json paths = Json::array();
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    }
    return Json{{"type", type},
                {"paths", std::move(paths)},
                {"position", Json{{"x", qRound(position.x() * ratio)}, {"y", qRound(position.y() * ratio)}}}};
}

DesktopDrops::DesktopDrops(QWidget* view, Report report)
    : QObject(view), view_(view), report_(std::move(report)) {
    view_->setAcceptDrops(true);
    view_->installEventFilter(this);
}

bool DesktopDrops::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_) return false;
    const qreal ratio = view_->devicePixelRatioF();
    switch (event->type()) {
        case QEvent::DragEnter: {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            ours_ = has_local_files(drag->mimeData());
            if (!ours_) return false;
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            report_(desktop_drag_event("enter", drag->mimeData()->urls(), drag->position(), ratio));
            return true;
        }
        case QEvent::DragMove: {
            if (!ours_) return false;
            auto* drag = static_cast<QDragMoveEvent*>(event);
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            report_(desktop_drag_event("over", drag->mimeData()->urls(), drag->position(), ratio));
            return true;
        }
        case QEvent::Drop: {
            if (!ours_) return false;
            ours_ = false;
            auto* drop = static_cast<QDropEvent*>(event);
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            report_(desktop_drag_event("drop", drop->mimeData()->urls(), drop->position(), ratio));
            return true;
        }
        case QEvent::DragLeave: {
            if (!ours_) return false;
            ours_ = false;
            report_(desktop_drag_event("leave", {}, {}, ratio));
            return true;
        }
        default:
            return false;
    }
}

}  // namespace quillon
