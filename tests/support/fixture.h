/*
 * Gathers the fixture's connection details (host, ports, account, key paths, agent socket) from
 * environment variables into one Fixture, built on the first call to fixture(). Each member
 * initializer calls fixture_value, which throws on an unset or empty variable, so building a
 * Fixture stops at the first missing one.
 */
#pragma once

// The shared fixtures started by tests/fixtures/fixtures.sh, read from the environment that
// its env.sh exports. A test that needs a fixture fails loudly when it is missing.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace quillon::testing {

inline std::string fixture_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        throw std::runtime_error(std::string(name) + " is not set: source the fixtures' env.sh first");
    }
    return value;
}

inline std::uint16_t fixture_port(const char* name) {
    // std::stoi throws on text that is not a number, and the cast keeps only 16 bits: "70000"
    // becomes 4464.
    return static_cast<std::uint16_t>(std::stoi(fixture_value(name)));
}

struct Fixture {
    std::string host = fixture_value("QL_SSH_HOST");
    std::uint16_t sftp_port = fixture_port("QL_SSHD_PORT");
    std::uint16_t shell_port = fixture_port("QL_SSHD_NOSFTP_PORT");
    std::uint16_t silent_port = fixture_port("QL_SILENT_PORT");
    std::uint16_t closed_port = fixture_port("QL_CLOSED_PORT");
    std::string user = fixture_value("QL_TEST_USER");
    std::string password = fixture_value("QL_TEST_PASSWORD");
    std::string home = fixture_value("QL_TEST_HOME");
    std::string key_ed25519 = fixture_value("QL_KEY_ED25519");
    std::string key_rsa = fixture_value("QL_KEY_RSA");
    std::string key_rsa_pem = fixture_value("QL_KEY_RSA_PEM");
    std::string key_ecdsa = fixture_value("QL_KEY_ECDSA");
    std::string key_encrypted = fixture_value("QL_KEY_ENCRYPTED");
    std::string key_passphrase = fixture_value("QL_KEY_PASSPHRASE");
    std::string key_unauthorized = fixture_value("QL_KEY_UNAUTHORIZED");
    std::string known_hosts = fixture_value("QL_KNOWN_HOSTS");
    // Read when the Fixture is built, so a later setenv of SSH_AUTH_SOCK by a test does not change
    // this value.
    std::string agent_socket = fixture_value("SSH_AUTH_SOCK");
    std::string fixture_dir = fixture_value("QL_FIXTURE_DIR");
};

// Read once per test process.
inline const Fixture& fixture() {
    // Built once, on first use; if a missing variable makes construction throw, the next call
    // tries again.
    static const Fixture f;
    return f;
}

}  // namespace quillon::testing
