/*
 * Keeps one secret per service and account pair in the Windows Credential Manager as a generic
 * credential persisted for the local machine. store_secret writes or replaces it, read_secret
 * returns it or an empty optional when there is none, and delete_secret removes it and also
 * succeeds when it is already absent. All three build the same target from the pair, so what one
 * writes the others find.
 */
#include "platform/credentials.h"
#include "platform/windows_text.h"

#include <wincred.h>

#include <memory>
#include <string>

#ifdef _MSC_VER
#pragma comment(lib, "advapi32.lib")
#endif

namespace quillon {

namespace {

// One generic credential per pair: the target "service:account". The service never holds
// a colon, so distinct pairs never share a target.
std::wstring target_name(const std::string& service, const std::string& account) {
    // For example, service "mail" and account "user" give the target "mail:user".
    return windows::wide(service + ":" + account);
}

// Lets a unique_ptr hand what CredReadW allocated back to CredFree, which is the call that memory
// needs.
struct CredentialFree {
    void operator()(PCREDENTIALW credential) const { ::CredFree(credential); }
};

}  // namespace

// The secret is kept as UTF-16 text, as the system's own credential tools show it.
Result<void> store_secret(const std::string& service, const std::string& account, const std::string& secret) {
    // The credential only points into these three strings, so they must outlive the CredWriteW
    // call.
    std::wstring target = target_name(service, account);
    std::wstring user = windows::wide(account);
    std::wstring blob = windows::wide(secret);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    // This is a byte count with no terminator: a 5-character secret gives 10 bytes.
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const BOOL written = ::CredWriteW(&credential, 0);
    // The error code is taken before the wipe so that it reports the write, and the wide copy of
    // the secret is wiped on success and on failure alike.
    const DWORD code = written ? ERROR_SUCCESS : ::GetLastError();
    ::SecureZeroMemory(blob.data(), blob.size() * sizeof(wchar_t));
    if (!written) return fail(windows::error_text(code));
    return {};
}

Result<std::optional<std::string>> read_secret(const std::string& service, const std::string& account) {
    const std::wstring target = target_name(service, account);
    PCREDENTIALW found = nullptr;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
        const DWORD code = ::GetLastError();
        // A missing credential is not an error; the caller gets an empty optional.
        if (code == ERROR_NOT_FOUND) return std::optional<std::string>();
        return fail(windows::error_text(code));
    }
    // From here on, every return path frees the credential.
    std::unique_ptr<CREDENTIALW, CredentialFree> credential(found);
    const auto* text = reinterpret_cast<const wchar_t*>(credential->CredentialBlob);
    // The blob's size is in bytes, so it is halved to a wchar_t count: 10 bytes give 5 characters.
    // No terminator is relied on.
    const std::size_t length = credential->CredentialBlobSize / sizeof(wchar_t);
    return std::optional<std::string>(windows::narrow(std::wstring_view(text, length)));
}

Result<void> delete_secret(const std::string& service, const std::string& account) {
    const std::wstring target = target_name(service, account);
    if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD code = ::GetLastError();
        // Deleting a credential that does not exist counts as done.
        if (code == ERROR_NOT_FOUND) return {};
        return fail(windows::error_text(code));
    }
    return {};
}

}  // namespace quillon
