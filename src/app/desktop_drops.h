#pragma once

#include "core/json.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QUrl>

#include <functional>
#include <string>

namespace quillon {

// The page's report of a desktop drag over the window: {type, paths, position} with the local
// paths of the file URLs and the position in physical pixels of the page.
Json desktop_drag_event(const std::string& type, const QList<QUrl>& urls, QPointF position, qreal ratio);

// Takes drags of local files from the desktop away from the web view (which would navigate to
// them) and reports them to the page instead; other drags go on to the view.
class DesktopDrops : public QObject {
    Q_OBJECT
public:
    using Report = std::function<void(const Json& event)>;
    DesktopDrops(QWidget* view, Report report);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);

    QWidget* view_;
    Report report_;
    bool ours_ = false;  // the drag over the view now carries local files
};

}  // namespace quillon
