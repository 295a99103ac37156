/*
 * Takes desktop drags of local files before the web view sees them and reports each step to the
 * page as JSON. The constructor installs this object as an event filter on the view and all its
 * descendant widgets. ChildAdded events extend this to widgets added later. DragEnter decides
 * whether the drag is ours, meaning it carries at least one local file URL. Only then are move,
 * drop and leave consumed and reported, with positions mapped to view coordinates and scaled by
 * the device pixel ratio. ours_ links the steps of one drag and is cleared on drop or leave.
 */
#include "app/desktop_drops.h"

#include <QChildEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include <algorithm>

namespace quillon {

namespace {

// Null mime data, or mime data without URLs, counts as having no local files.
bool has_local_files(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return false;
    const QList<QUrl> urls = mime->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

}  // namespace

// Non-local URLs are skipped, so paths may be shorter than urls or empty. A position of (10.4, 20)
// at ratio 2 gives x 21, y 40.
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
    watch(view_);
    for (QWidget* child : view_->findChildren<QWidget*>()) watch(child);
}

void DesktopDrops::watch(QObject* object) {
    // The web view draws into a child widget that it may replace; a drag's leave goes to the
    // widget under the pointer when it entered, so every one of them is watched.
    object->removeEventFilter(this);
    object->installEventFilter(this);
}

bool DesktopDrops::eventFilter(QObject* watched, QEvent* event) {
    // ChildAdded on any watched object is never consumed; it only extends watching to the new
    // widget and its descendants.
    if (event->type() == QEvent::ChildAdded) {
        auto* added = static_cast<QChildEvent*>(event)->child();
        if (added && added->isWidgetType()) {
            watch(added);
            for (QWidget* child : added->findChildren<QWidget*>()) watch(child);
        }
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    // Events of widgets outside the view's tree pass through untouched.
    if (!widget || (widget != view_ && !view_->isAncestorOf(widget))) return false;
    const qreal ratio = view_->devicePixelRatioF();
    // Positions are the page's: the view's coordinates, whichever widget got the event.
    const auto in_view = [&](QPointF p) {
        // mapTo gets an integer point here, so a child widget's fractional position loses its
        // fraction.
        return widget == view_ ? p : QPointF(widget->mapTo(view_, p.toPoint()));
    };
    switch (event->type()) {
        case QEvent::DragEnter: {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            // Each DragEnter decides ours_ again, so a drag without local files leaves its later
            // moves and its drop to the view.
            ours_ = has_local_files(drag->mimeData());
            if (!ours_) return false;
            // Accepting the drag as a copy here keeps the view from handling the drop itself.
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            report_(desktop_drag_event("enter", drag->mimeData()->urls(), in_view(drag->position()), ratio));
            return true;
        }
        case QEvent::DragMove: {
            if (!ours_) return false;
            auto* drag = static_cast<QDragMoveEvent*>(event);
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            report_(desktop_drag_event("over", drag->mimeData()->urls(), in_view(drag->position()), ratio));
            return true;
        }
        case QEvent::Drop: {
            if (!ours_) return false;
            ours_ = false;
            auto* drop = static_cast<QDropEvent*>(event);
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            report_(desktop_drag_event("drop", drop->mimeData()->urls(), in_view(drop->position()), ratio));
            return true;
        }
        case QEvent::DragLeave: {
            if (!ours_) return false;
            ours_ = false;
            // A leave carries no paths and the position (0, 0).
            report_(desktop_drag_event("leave", {}, {}, ratio));
            return true;
        }
        default:
            return false;
    }
}

}  // namespace quillon
