// What the opener decides the same way on every system.
#include "platform/opener.h"

#include "core/text.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace quillon {

namespace {

// Extensions, in lower case and sorted, whose default action runs code or installs something:
// on Windows programs and installers, the script hosts' languages, shortcuts and shell links,
// control panel items, registry and settings files, Java archives, and disk images and
// packages that Windows mounts or installs without the mark of a download reaching their
// content; on Linux and macOS desktop entries, shell and other scripts, self-running
// archives (.run, .AppImage, .bin), and the packages and disk images of the systems' installers.
// clang-format off
constexpr std::string_view executable_extensions[] = {
    "ade", "adp", "app", "appimage", "appinstaller", "application", "appref-ms", "appx", "appxbundle", "bas",
    "bash", "bat", "bin", "cer", "chm", "cmd", "cnt", "com", "command", "cpl", "crt", "csh", "deb", "der",
    "desktop", "diagcab", "dmg", "exe", "fish", "flatpak", "flatpakref", "fxp", "gadget", "grp", "hlp", "hpj",
    "hta", "htc", "img", "inf", "ins", "iqy", "iso", "isp", "its", "jar", "jnlp", "js", "jse", "ksh",
    "library-ms", "lnk", "mad", "maf", "mag", "mam", "maq", "mar", "mas", "mat", "mau", "mav", "maw", "mcf",
    "mda", "mdb", "mde", "mdt", "mdw", "mdz", "msc", "msh", "msh1", "msh1xml", "msh2", "msh2xml", "mshxml",
    "msi", "msix", "msixbundle", "msp", "mst", "msu", "one", "ops", "pcd", "pif", "pkg", "pl", "plg", "prf",
    "prg", "ps1", "ps1xml", "ps2", "ps2xml", "psc1", "psc2", "psd1", "psdm1", "psm1", "py", "pyc", "pyo", "pyw",
    "pyz", "pyzw", "rb", "rdp", "reg", "rpm", "run", "scf", "scr", "sct", "search-ms", "searchconnector-ms",
    "settingcontent-ms", "sh", "shb", "shs", "slk", "snap", "tcsh", "theme", "udl", "url", "vb", "vbe", "vbp",
    "vbs", "vhd", "vhdx", "vsmacros", "vsw", "webpnp", "website", "ws", "wsb", "wsc", "wsf", "wsh", "xbap",
    "xll", "xnk", "zsh",
};
// clang-format on
static_assert(std::is_sorted(std::begin(executable_extensions), std::end(executable_extensions)),
              "kept sorted for binary_search");

// The extension of `name` as Windows sees it: after the last ".", once trailing dots and
// spaces (which Windows drops from a file name) are gone. Empty when there is none.
std::string extension_of(std::string_view name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return ascii_lower(name.substr(dot + 1));
}

bool is_executable_extension(const std::string& extension) {
    return !extension.empty() &&
           std::binary_search(std::begin(executable_extensions), std::end(executable_extensions), extension);
}

}  // namespace

bool is_executable_file_name(std::string_view file_name) {
    // "x.exe:stream" and "x.exe::$DATA" name the file "x.exe"; "x.txt:y.exe" is looked at
    // both ways, since the shell may go by the end of the text it is given.
    const std::size_t colon = file_name.find(':');
    if (colon != std::string_view::npos && is_executable_extension(extension_of(file_name.substr(0, colon))))
        return true;
    return is_executable_extension(extension_of(file_name));
}

bool reveal_instead_of_opening(std::string_view file_name, std::uint32_t mode) {
    constexpr std::uint32_t any_execute = 0111;
    return is_executable_file_name(file_name) || (mode & any_execute) != 0;
}

}  // namespace quillon
