#include "platform/agent_socket.h"
#include "platform/windows_text.h"

namespace quillon {

Result<OsHandle> open_agent_connection(const std::string& where) {
    const std::wstring pipe_name = windows::wide(where);
    for (;;) {
        // Identification only: the agent may learn who we are, never act as us.
        HANDLE pipe = ::CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            return OsHandle(reinterpret_cast<OsHandle::Native>(pipe), OsHandle::Kind::File);
        const DWORD code = ::GetLastError();
        if (code != ERROR_PIPE_BUSY) return fail(windows::error_text(code));
        // Every instance of the pipe is serving someone: ask again shortly, for as long as it takes.
        ::Sleep(50);
    }
}

std::string default_agent_address() { return R"(\\.\pipe\openssh-ssh-agent)"; }

}  // namespace quillon
