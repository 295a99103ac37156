// The Windows shell: the default verb of the file's association, Notepad, and Explorer with
// the file selected; the mark of a downloaded file.
#include "platform/opener.h"
#include "platform/windows_text.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

namespace quillon {

namespace {

std::string hresult_text(HRESULT hr) {
    return HRESULT_FACILITY(hr) == FACILITY_WIN32 ? windows::error_text(HRESULT_CODE(hr))
                                                  : windows::error_text(static_cast<DWORD>(hr));
}

// The shell's COM objects need COM on the calling thread; tasks run on pool threads.
class ComScope {
public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

}  // namespace

bool open_with_default_app(const std::filesystem::path& path) {
    ComScope com;
    const std::wstring file = path.wstring();
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(path, ec);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | (folder ? SEE_MASK_CLASSNAME : 0);
    info.lpVerb = folder ? L"explore" : nullptr;
    info.lpClass = folder ? L"folder" : nullptr;
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) != FALSE;
}

Result<void> open_in_text_editor(const std::filesystem::path& path) {
    std::wstring command = L"notepad.exe \"" + path.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return fail(windows::error_text(GetLastError()));
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

Result<void> reveal_in_file_manager(const std::filesystem::path& path) {
    ComScope com;
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return fail(ec.message());
    PIDLIST_ABSOLUTE item = nullptr;
    HRESULT hr = SHParseDisplayName(absolute.wstring().c_str(), nullptr, &item, 0, nullptr);
    if (FAILED(hr)) return fail(hresult_text(hr));
    hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    CoTaskMemFree(item);
    if (FAILED(hr)) return fail(hresult_text(hr));
    return {};
}

Result<void> mark_as_downloaded(const std::filesystem::path& path) {
    // The mark a browser leaves on a download; SmartScreen, the protected views of document
    // applications and the file's "Unblock" check go by it.
    static constexpr char zone[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
    constexpr DWORD size = sizeof zone - 1;
    const std::wstring stream = path.wstring() + L":Zone.Identifier";
    HANDLE file =
        CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(windows::error_text(GetLastError()));
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, zone, size, &written, nullptr);
    const DWORD error = wrote ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    if (!wrote) return fail(windows::error_text(error));
    if (written != size) return fail("the Zone.Identifier stream was written short");
    return {};
}

}  // namespace quillon
