/*
 * Asks Qt for the system's first preferred UI language, and writes it, or JSON null when there is
 * none, into a script line for the page.
 */
#include "core/os_language.h"

#include "core/json.h"

#include <QLocale>

namespace quillon {

std::optional<std::string> preferred_ui_language() {
    const QStringList languages = QLocale::system().uiLanguages();
    if (languages.isEmpty()) return std::nullopt;
    const QString first = languages.first();
    if (first.isEmpty() || first == QLatin1String("C") || first == QLatin1String("POSIX")) {
        return std::nullopt;
    }
    return first.toStdString();
}

std::string os_language_script(const std::optional<std::string>& language) {
    // Dumping through JSON quotes and escapes the name, so it is always a valid script literal.
    Json value = language ? Json(*language) : Json(nullptr);
    return "window.__OS_LANG__ = " + value.dump() + ";";
}

}  // namespace quillon
