#pragma once

class QMenuBar;
class QWidget;

namespace quillon {

class WindowManager;

// The window's application menu: a small menu bar whose settings entry asks the window manager
// to send "open-settings" to the active window. The bar is owned by `parent`.
QMenuBar* make_app_menu(QWidget* parent, WindowManager& windows);

}  // namespace quillon
