/*
 * Keeps passwords in the Secret Service through libsecret's blocking calls. All calls share one
 * schema whose two string attributes, service and account, identify an entry. Secrets go in and
 * out as binary values with an explicit length, and every GError becomes an Error through
 * store_error, which also frees it.
 */
#include "platform/credentials.h"

#include <libsecret/secret.h>

#include <memory>

namespace quillon {

namespace {

// Entries are found by the two attributes alone (not by the schema name), so the pair
// (service, account) is the whole identity of an entry.
SecretSchema make_password_schema() {
    SecretSchema schema{};
    schema.name = "com.ostrand.quillon.Password";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    // The value-initialised schema leaves the remaining attributes zeroed, which ends libsecret's
    // attribute list.
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

const SecretSchema* password_schema() {
    // Built once, on first use, with thread-safe static initialisation; every call gets the same
    // pointer.
    static const SecretSchema schema = make_password_schema();
    return &schema;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

Error store_error(GError* error) {
    std::unique_ptr<GError, ErrorFree> owned(error);
    // A null error or message falls back to a fixed text.
    return fail(owned && owned->message ? owned->message : "the secret service failed");
}

}  // namespace

// The binary variants keep a secret with embedded NUL characters whole; the text variants
// would cut it at the first one.
Result<void> store_secret(const std::string& service, const std::string& account, const std::string& secret) {
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    // The label is only the display name in the store; lookups go by the attributes.
    const std::string label = "Quillon password (" + account + ")";
    GError* error = nullptr;
    gboolean stored = secret_password_store_binary_sync(
        password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &error, "service",
        service.c_str(), "account", account.c_str(), nullptr);
    // A false return with no GError reaches store_error with null and gets the fixed text.
    if (!stored || error) return store_error(error);
    return {};
}

Result<std::optional<std::string>> read_secret(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
        password_schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr));
    if (error) return store_error(error);
    // No value and no error means there is no such entry.
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    // The explicit length keeps embedded NUL bytes.
    return std::optional<std::string>(std::string(data, length));
}

Result<void> delete_secret(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    // The boolean result is ignored: a missing entry sets no error, so only a set error fails.
    secret_password_clear_sync(password_schema(), nullptr, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error) return store_error(error);
    return {};
}

}  // namespace quillon
