/*
 * Supplies the Windows locations and conversions declared in paths.h. Home comes from USERPROFILE
 * or the process token's profile, and configuration from the roaming application data folder.
 * Copies go to "quillon" in the temporary folder given by GetTempPathW. Paths are UTF-16 here, and
 * text crosses to and from UTF-8 through the windows helpers.
 */
#include "platform/paths.h"
#include "platform/windows_text.h"

#include "core/identity.h"

#include <shlobj.h>
#include <userenv.h>

#include <cstdlib>
#include <cwchar>

namespace quillon {

namespace {

// Unset and set-but-empty both give an empty string, and callers treat both as missing.
std::wstring environment_value(const wchar_t* name) {
    const wchar_t* value = ::_wgetenv(name);
    return value ? value : L"";
}

// USERPROFILE, else the profile folder Windows keeps for the current user; empty when neither
// is known ("~/" is then left as it is).
std::filesystem::path home_dir() {
    if (std::wstring profile = environment_value(L"USERPROFILE"); !profile.empty()) return profile;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    ::GetUserProfileDirectoryW(token, nullptr, &size);
    std::wstring folder(size, L'\0');
    const bool found = size > 0 && ::GetUserProfileDirectoryW(token, folder.data(), &size);
    ::CloseHandle(token);
    if (!found) return {};
    // Trims the terminator and anything after it, so the path holds only the name.
    folder.resize(std::wcslen(folder.c_str()));
    return folder;
}

// The user's roaming application data folder (the one that follows a roaming profile).
std::filesystem::path roaming_app_data(const std::filesystem::path& home) {
    wchar_t* folder = nullptr;
    // The buffer must be freed even when the call fails; CoTaskMemFree accepts null.
    const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
    std::filesystem::path out =
        SUCCEEDED(hr) && folder ? std::filesystem::path(folder) : std::filesystem::path();
    ::CoTaskMemFree(folder);
    if (!out.empty()) return out;
    // Fallback order: known folder, then APPDATA, then the standard layout under the home folder.
    if (std::wstring app_data = environment_value(L"APPDATA"); !app_data.empty()) return app_data;
    return home / L"AppData" / L"Roaming";
}

// The temporary folder, without the trailing separator GetTempPathW gives it.
std::filesystem::path temp_dir() {
    // A zero-size call returns the needed length including the terminator; the filling call
    // returns the length without it.
    const DWORD size = ::GetTempPathW(0, nullptr);
    std::wstring folder(size, L'\0');
    const DWORD length = size ? ::GetTempPathW(size, folder.data()) : 0;
    // Zero or a length not below size means failure, or a path that grew between the two calls;
    // the standard library's temp folder is used instead.
    if (length == 0 || length >= size) {
        std::error_code ignored;
        return std::filesystem::temp_directory_path(ignored);
    }
    folder.resize(length);
    // Keeps a root such as "C:\" whole, and drops the separator from "C:\Temp\".
    if (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return folder;
}

}  // namespace

Paths default_paths() {
    const std::filesystem::path home = home_dir();
    // GetTempPathW names the user's own temporary folder, which other users cannot enter.
    return Paths{roaming_app_data(home) / identity::app_id, home, temp_dir() / L"quillon"};
}

// An existing folder is accepted. The checks that follow cover only that it is a real folder and
// not a reparse point; nothing here looks at owner or access rights.
Result<void> make_private_folder(const std::filesystem::path& folder) {
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return fail(windows::error_text(::GetLastError()));
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(windows::error_text(::GetLastError()));
    // Only builds the UTF-8 name used in the refusal texts below.
    const std::string name = windows::narrow(folder.native());
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return fail(name + " is a link, so it cannot hold private copies");
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return fail(name + " is not a folder, so it cannot hold private copies");
    return {};
}

// Converts UTF-8 to UTF-16 so non-ASCII names do not depend on the active code page.
std::filesystem::path local_path(const std::string& utf8) {
    return std::filesystem::path(windows::wide(utf8));
}

std::string path_text(const std::filesystem::path& path) { return windows::narrow(path.native()); }

}  // namespace quillon
