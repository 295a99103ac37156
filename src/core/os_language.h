#pragma once

#include <optional>
#include <string>

namespace quillon {

// The first of the user's preferred UI languages as a name such as "tr-TR", or nothing when
// the system names none (an unset or "C"/"POSIX" locale).
std::optional<std::string> preferred_ui_language();

// The page initialisation script that publishes the OS language: "window.__OS_LANG__ = <json>;".
std::string os_language_script(const std::optional<std::string>& language);

}  // namespace quillon
