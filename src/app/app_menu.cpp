#include "app/app_menu.h"

#include "app/window_manager.h"
#include "core/identity.h"
#include "core/os_language.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>

namespace quillon {

namespace {

// The menu follows the OS language as the page does before the user picks one: Turkish for a
// Turkish system, English otherwise.
bool os_is_turkish() {
    static const bool turkish = [] {
        const auto language = preferred_ui_language();
        static const QRegularExpression tr_tag(QStringLiteral("^tr\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
        return language && tr_tag.match(QString::fromStdString(*language)).hasMatch();
    }();
    return turkish;
}

}  // namespace

QMenuBar* make_app_menu(QWidget* parent, WindowManager& windows) {
    auto* bar = new QMenuBar(parent);
    QMenu* app_menu = bar->addMenu(QString::fromLatin1(identity::product_name));
    // No shortcut here: Ctrl+Comma belongs to the page, which leaves it to text fields.
    QAction* settings =
        app_menu->addAction(os_is_turkish() ? QStringLiteral("Ayarlar…") : QStringLiteral("Settings…"));
    settings->setObjectName(QStringLiteral("settings"));
    settings->setMenuRole(QAction::PreferencesRole);
    QObject::connect(settings, &QAction::triggered, &windows,
                     [&windows] { windows.handle_menu_event(QStringLiteral("settings")); });
    return bar;
}

}  // namespace quillon
