/*
 * Names the thread by converting UTF-8 to UTF-16 and calling SetThreadDescription when kernel32
 * exports it.
 */
#include "platform/thread_name.h"

#include <windows.h>

#include <string>

namespace quillon {

void set_current_thread_name(const char* name) {
    // SetThreadDescription exists from Windows 10 1607 on; looked up so older systems still run.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Looked up once, on the first call. A null result makes every later call return early.
    static const auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (!set_description) return;
    // Because the input length is -1, the first call measures the length including the terminating
    // null, and the second call fills the buffer.
    const int length = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
    if (length <= 0) return;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.data(), length);
    (void)set_description(GetCurrentThread(), wide.c_str());
}

}  // namespace quillon
