/*
 * Starts a child with CreateProcessW, with pipes for its data and its standard error, plus a job
 * object that ends the child and whatever it starts when the job handle closes. spawn makes our
 * pipe ends non-inheritable and passes exactly three standard handles through an attribute list.
 * It also builds a quoted command line and a sorted environment block, and starts the child
 * suspended so that it joins the job before it runs. A thread reads standard error until the pipe
 * ends; wait blocks on the process, joins that thread, and caches the exit under the mutex that
 * kill also takes.
 */
#include "platform/process.h"
#include "platform/windows_text.h"

#include <cstdlib>
#include <cwchar>
#include <map>
#include <mutex>
#include <thread>

namespace quillon {

namespace {

std::string os_error(DWORD code) {
    return windows::error_text(code) + " (os error " + std::to_string(code) + ")";
}

// Null and INVALID_HANDLE_VALUE count as nothing to close; the handle is left null, so a second
// call does nothing.
void close_handle(HANDLE& handle) {
    if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    handle = nullptr;
}

// One argument quoted so that the C runtime's command-line parser gives it back unchanged.
std::wstring quote_argument(const std::wstring& argument) {
    // A non-empty argument without space, tab, newline, vertical tab or quote passes unchanged; an
    // empty one becomes two quote marks.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        // Backslashes are held until the next character decides their count: before a quote they
        // are doubled and one more escapes the quote, elsewhere they stay as they are. For
        // example, a\"b becomes "a\\\"b".
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// The inherited environment with `extra` on top, as a sorted, double-NUL-terminated block.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
    // Names compare without regard to case, so an extra "Path" replaces an inherited "PATH" and
    // keeps the inherited spelling; the map's order gives the sorted block.
    struct NoCase {
        bool operator()(const std::wstring& a, const std::wstring& b) const {
            return _wcsicmp(a.c_str(), b.c_str()) < 0;
        }
    };
    std::map<std::wstring, std::wstring, NoCase> variables;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
            const std::wstring text = entry;
            // Entries like "=C:=C:\\dir" keep their leading "=" in the name.
            const std::size_t equals = text.find(L'=', 1);
            // An entry without '=' after its first character is dropped.
            if (equals == std::wstring::npos) continue;
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : extra) variables[windows::wide(name)] = windows::wide(value);
    std::wstring out;
    for (const auto& [name, value] : variables) {
        out += name + L"=" + value;
        out.push_back(L'\0');
    }
    out.push_back(L'\0');
    return out;
}

}  // namespace

struct LocalProcess::Handles {
    HANDLE process = nullptr;
    HANDLE job = nullptr;     // kills the process (and what it started) when closed
    HANDLE input = nullptr;   // our end of the destination's standard input
    HANDLE output = nullptr;  // our end of the source's standard output
    HANDLE error = nullptr;   // our end of standard error, read by `error_reader`
    std::thread error_reader;
    std::string stderr_bytes;
    std::mutex mutex;
    std::optional<ProcessExit> exit;
};

Result<std::unique_ptr<LocalProcess>> LocalProcess::spawn(const ProcessDescription& description,
                                                          ProcessRole role) {
    auto failed = [](DWORD code) { return fail("cannot start local command: " + os_error(code)); };
    // Both pipes start out inheritable; our ends are switched off below.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE data_read = nullptr, data_write = nullptr, error_read = nullptr, error_write = nullptr;
    if (!::CreatePipe(&data_read, &data_write, &inheritable, 0)) return failed(::GetLastError());
    if (!::CreatePipe(&error_read, &error_write, &inheritable, 0)) {
        const DWORD code = ::GetLastError();
        close_handle(data_read);
        close_handle(data_write);
        return failed(code);
    }
    const bool source = role == ProcessRole::Source;
    HANDLE ours = source ? data_read : data_write;
    HANDLE theirs = source ? data_write : data_read;
    // Our ends must not leak into the child (or into any other child started meanwhile).
    ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(error_read, HANDLE_FLAG_INHERIT, 0);
    // The null device is opened inheritable, for reading by a source and for writing by a
    // destination.
    HANDLE null_device =
        ::CreateFileW(L"NUL", source ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inheritable, OPEN_EXISTING, 0, nullptr);

    auto close_all = [&] {
        close_handle(ours);
        close_handle(theirs);
        close_handle(error_read);
        close_handle(error_write);
        close_handle(null_device);
    };
    if (null_device == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        null_device = nullptr;
        close_all();
        return failed(code);
    }

    // Only the three standard handles are inherited, not every inheritable handle we hold.
    HANDLE inherited[3] = {source ? null_device : theirs, source ? theirs : null_device, error_write};
    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_memory(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size) ||
        !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                     nullptr, nullptr)) {
        const DWORD code = ::GetLastError();
        close_all();
        return failed(code);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    // STARTF_USESTDHANDLES makes the child use these three handles, which are exactly the ones in
    // the inherit list.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inherited[0];
    startup.StartupInfo.hStdOutput = inherited[1];
    startup.StartupInfo.hStdError = inherited[2];
    startup.lpAttributeList = list;

    const std::wstring program = windows::wide(description.program);
    std::wstring command_line = quote_argument(program);
    for (const std::string& argument : description.arguments)
        command_line += L" " + quote_argument(windows::wide(argument));
    std::wstring environment = environment_block(description.environment);

    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    PROCESS_INFORMATION info{};
    // CREATE_UNICODE_ENVIRONMENT matches the wide block, and CREATE_SUSPENDED keeps the child from
    // running before it joins the job.
    const DWORD flags = description.creation_flags | CREATE_UNICODE_ENVIRONMENT |
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
    // A bare name is looked up the way the system does for a command line; a path is used as is.
    const wchar_t* application =
        program.find_first_of(L"\\/") == std::wstring::npos ? nullptr : program.c_str();
    // Inheritance must be on for the handle list to apply, and the list limits it to the three
    // handles.
    const BOOL started = ::CreateProcessW(application, command_line.data(), nullptr, nullptr, TRUE, flags,
                                          environment.data(), nullptr, &startup.StartupInfo, &info);
    // The error is read at once, before later calls can change it.
    const DWORD code = ::GetLastError();
    ::DeleteProcThreadAttributeList(list);
    close_handle(theirs);
    close_handle(error_write);
    close_handle(null_device);
    if (!started) {
        close_handle(ours);
        close_handle(error_read);
        if (job) ::CloseHandle(job);
        return failed(code);
    }
    // Joined to the job before it runs, so nothing it starts escapes the job.
    if (job) ::AssignProcessToJobObject(job, info.hProcess);
    ::ResumeThread(info.hThread);
    ::CloseHandle(info.hThread);

    auto handles = std::make_unique<Handles>();
    handles->process = info.hProcess;
    handles->job = job;
    (source ? handles->output : handles->input) = ours;
    handles->error = error_read;
    Handles* h = handles.get();
    h->error_reader = std::thread([h] {
        char buffer[16 * 1024];
        DWORD n = 0;
        // Ends when ReadFile fails, as it does with a broken pipe once every write end is closed,
        // or when a read returns nothing.
        while (::ReadFile(h->error, buffer, sizeof buffer, &n, nullptr) && n > 0)
            h->stderr_bytes.append(buffer, n);
    });
    return std::unique_ptr<LocalProcess>(new LocalProcess(std::move(handles)));
}

LocalProcess::LocalProcess(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

LocalProcess::~LocalProcess() {
    if (!handles_) return;
    kill();
    (void)wait();
    close_handle(handles_->input);
    close_handle(handles_->output);
    close_handle(handles_->error);
    close_handle(handles_->process);
    // The job closes last, ending anything that is still in it.
    close_handle(handles_->job);
}

Result<std::size_t> LocalProcess::read_output(std::span<std::uint8_t> buffer) {
    DWORD n = 0;
    // A read asks for at most 1 GiB so the count fits a DWORD; a shorter result is an ordinary
    // partial read.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (::ReadFile(handles_->output, buffer.data(), want, &n, nullptr)) return static_cast<std::size_t>(n);
    const DWORD code = ::GetLastError();
    // A broken pipe is reported as end of output, not as an error.
    if (code == ERROR_BROKEN_PIPE) return std::size_t{0};  // the writer closed its end
    return fail(os_error(code));
}

void LocalProcess::close_output() { close_handle(handles_->output); }

Result<void> LocalProcess::write_input(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD n = 0;
        // Each WriteFile takes at most 1 GiB, and the loop goes on from where the last write
        // stopped.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(handles_->input, bytes.data(), want, &n, nullptr))
            return fail(os_error(::GetLastError()));
        bytes = bytes.subspan(n);
    }
    return {};
}

void LocalProcess::close_input() { close_handle(handles_->input); }

ProcessExit LocalProcess::wait() {
    Handles& h = *handles_;
    if (h.exit) return *h.exit;
    ::WaitForSingleObject(h.process, INFINITE);
    if (h.error_reader.joinable()) h.error_reader.join();
    DWORD code = 0;
    ProcessExit exit{h.stderr_bytes, std::nullopt};
    // A process ended by kill() reports 1, the code given to TerminateProcess.
    if (::GetExitCodeProcess(h.process, &code)) exit.exit_status = static_cast<std::uint32_t>(code);
    // `exit` is set under the mutex, so kill sees it and from then on does not call
    // TerminateProcess.
    std::lock_guard lock(h.mutex);
    h.exit = exit;
    return exit;
}

void LocalProcess::kill() {
    std::lock_guard lock(handles_->mutex);
    // The process handle stays open until the destructor, so it cannot name another process.
    if (!handles_->exit) ::TerminateProcess(handles_->process, 1);
}

ProcessDescription tar_command(std::vector<std::string> arguments) {
    // C:\Windows is used when SystemRoot is unset or empty. The full path contains backslashes, so
    // spawn uses it as it is instead of looking it up.
    std::string root = "C:\\Windows";
    if (const wchar_t* value = ::_wgetenv(L"SystemRoot"); value && *value) root = windows::narrow(value);
    return ProcessDescription{
        root + "\\System32\\tar.exe", std::move(arguments), {{"COPYFILE_DISABLE", "1"}}, CREATE_NO_WINDOW};
}

}  // namespace quillon
