#include "ssh/agent.h"

#include "platform/agent_socket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon {

namespace {

constexpr std::uint8_t request_identities = 11;
constexpr std::uint8_t identities_answer = 12;
constexpr std::size_t max_agent_message = 256 * 1024;

class FdHandle {
public:
    explicit FdHandle(int fd) : fd_(fd) {}
    ~FdHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdHandle(const FdHandle&) = delete;
    FdHandle& operator=(const FdHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(std::strerror(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> read_all(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) return fail("the agent closed the connection");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

Result<std::vector<std::uint8_t>> request_identity_list(int fd) {
    const std::uint8_t request[] = {0, 0, 0, 1, request_identities};
    if (auto sent = write_all(fd, request, sizeof request); !sent) return std::move(sent).take_error();
    std::uint8_t header[4];
    if (auto got = read_all(fd, header, sizeof header); !got) return std::move(got).take_error();
    const std::uint32_t length = be32(header);
    if (length == 0 || length > max_agent_message)
        return fail("invalid answer length " + std::to_string(length));
    std::vector<std::uint8_t> message(length);
    if (auto got = read_all(fd, message.data(), length); !got) return std::move(got).take_error();
    return message;
}

}  // namespace

Result<std::size_t> parse_agent_identities(const std::vector<std::uint8_t>& message) {
    if (message.empty() || message[0] != identities_answer) {
        return fail("unexpected answer to the identities request");
    }
    std::size_t pos = 1;
    auto take_u32 = [&](std::uint32_t& out) {
        if (message.size() - pos < 4) return false;
        out = be32(message.data() + pos);
        pos += 4;
        return true;
    };
    std::uint32_t count = 0;
    if (!take_u32(count)) return fail("truncated identities answer");
    // Each identity takes at least 8 bytes, which bounds the count by the message itself.
    if (count > (message.size() - pos) / 8) return fail("invalid identity count " + std::to_string(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        for (int field = 0; field < 2; ++field) {  // key blob, comment
            std::uint32_t length = 0;
            if (!take_u32(length) || length > message.size() - pos)
                return fail("truncated identities answer");
            pos += length;
        }
    }
    return std::size_t{count};
}

Result<bool> authenticate_with_agent(ssh_session session, const std::string& user,
                                     const std::string& agent_address) {
    auto opened = open_agent_connection(agent_address);
    if (!opened) return fail("ssh-agent: " + opened.error());
    FdHandle agent(*opened);

    auto answer = request_identity_list(agent.get());
    if (!answer) return fail("ssh-agent: " + answer.error());
    auto count = parse_agent_identities(*answer);
    if (!count) return fail("ssh-agent: " + count.error());
    if (*count == 0) return false;

    // libssh speaks the rest (identities again, then one sign request per attempt) over a
    // duplicate of our descriptor; shutting ours down afterwards ends the agent connection
    // even though libssh keeps its copy until the session is freed.
    const int libssh_copy = ::dup(agent.get());
    if (libssh_copy < 0) return fail("ssh-agent: " + std::string(std::strerror(errno)));
    if (ssh_set_agent_socket(session, libssh_copy) != SSH_OK) {
        ::close(libssh_copy);
        return fail(ssh_get_error(session));
    }
    const int rc = ssh_userauth_agent(session, user.c_str());
    ::shutdown(agent.get(), SHUT_RDWR);
    if (rc == SSH_AUTH_SUCCESS) return true;
    if (rc == SSH_AUTH_ERROR) return fail(ssh_get_error(session));
    return false;
}

}  // namespace quillon
