#pragma once

#include "core/result.h"

#include <optional>
#include <string>

namespace quillon {

// The user's credential store: the Secret Service (libsecret) on Linux, the Credential Manager
// on Windows. An entry is named by the pair (service, account); the same pair always reaches
// the same entry. There is no plain-text fallback: when no store is reachable, every call
// fails with the store's own error text.
//
// Every function blocks until the store answers and may be called from any thread; none may
// be called on the GUI thread (the store can take a while, or ask the user to unlock it).

// Creates the entry or replaces its secret.
Result<void> store_secret(const std::string& service, const std::string& account, const std::string& secret);

// The entry's secret, or none when there is no entry.
Result<std::optional<std::string>> read_secret(const std::string& service, const std::string& account);

// Removes the entry; a missing entry is not an error.
Result<void> delete_secret(const std::string& service, const std::string& account);

}  // namespace quillon
