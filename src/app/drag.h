#pragma once

#include "core/result.h"
#include "core/json.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace quillon {

class PageChannel;

// Starts dragging local files out of `source` once the caller has answered (the drag runs a
// loop of its own); `icon` is a data URL or an image path, or empty. When the drag ends,
// `events` (if any) gets {"result": "Dropped"} or {"result": "Cancelled"}.
Result<Json> start_file_drag(QWidget* source, const std::vector<std::string>& paths, const QString& icon,
                             std::shared_ptr<PageChannel> events);

}  // namespace quillon
