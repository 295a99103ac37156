#include "ssh/agent.h"

#include "core/byte_order.h"
#include "core/os_error.h"
#include "platform/agent_socket.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quillon {

namespace {

constexpr std::uint8_t agent_failure = 5;
constexpr std::uint8_t request_identities = 11;
constexpr std::uint8_t identities_answer = 12;
constexpr std::uint8_t sign_request = 13;
constexpr std::uint8_t sign_answer = 14;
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
        if (n <= 0) return fail(os_error(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> read_all(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error(errno));
        if (n == 0) return fail("the agent closed the connection");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// One framed agent message (length, then the bytes).
Result<void> send_message(int fd, const std::vector<std::uint8_t>& message) {
    std::vector<std::uint8_t> framed;
    framed.reserve(message.size() + 4);
    append_be32(framed, static_cast<std::uint32_t>(message.size()));
    framed.insert(framed.end(), message.begin(), message.end());
    return write_all(fd, framed.data(), framed.size());
}

Result<std::vector<std::uint8_t>> read_message(int fd) {
    std::uint8_t header[4];
    if (auto got = read_all(fd, header, sizeof header); !got) return std::move(got).take_error();
    const std::uint32_t length = load_be32(header);
    if (length == 0 || length > max_agent_message)
        return fail("invalid answer length " + std::to_string(length));
    std::vector<std::uint8_t> message(length);
    if (auto got = read_all(fd, message.data(), length); !got) return std::move(got).take_error();
    return message;
}

Result<std::vector<std::uint8_t>> request_identity_list(int fd) {
    if (auto sent = send_message(fd, {request_identities}); !sent) return std::move(sent).take_error();
    return read_message(fd);
}

// Stands between libssh and the agent for one attempt: libssh sees only `identity`, and its
// sign requests go to the agent. libssh gives up on the whole agent when one signature fails
// (a key on a device that is absent, a confirmation refused); one key per attempt lets us go
// on with the next key instead.
class SingleKeyAgent {
public:
    SingleKeyAgent(int agent, const AgentIdentity& identity) : agent_(agent) {
        answer_ = {identities_answer};
        append_be32(answer_, 1);
        append_be32(answer_, static_cast<std::uint32_t>(identity.blob.size()));
        answer_.insert(answer_.end(), identity.blob.begin(), identity.blob.end());
        append_be32(answer_, static_cast<std::uint32_t>(identity.comment.size()));
        answer_.insert(answer_.end(), identity.comment.begin(), identity.comment.end());
    }
    ~SingleKeyAgent() { stop(); }
    SingleKeyAgent(const SingleKeyAgent&) = delete;
    SingleKeyAgent& operator=(const SingleKeyAgent&) = delete;

    // The descriptor to hand to libssh (it stays ours), or an error.
    Result<int> start() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail(os_error(errno));
        ours_ = pair[0];
        theirs_ = pair[1];
        thread_ = std::thread([this] { serve(); });
        return theirs_;
    }
    void stop() {
        if (theirs_ >= 0) ::shutdown(theirs_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        for (int* fd : {&ours_, &theirs_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }
    bool signature_refused() const { return signature_refused_; }

private:
    void serve() {
        for (;;) {
            auto request = read_message(ours_);
            if (!request) return;
            std::vector<std::uint8_t> answer{agent_failure};
            if ((*request)[0] == request_identities) {
                answer = answer_;
            } else if ((*request)[0] == sign_request) {
                auto signed_ = send_message(agent_, *request);
                auto reply = signed_ ? read_message(agent_) : Result<std::vector<std::uint8_t>>(fail(""));
                if (reply) answer = std::move(*reply);
                if (answer.empty() || answer[0] != sign_answer) {
                    signature_refused_ = true;
                    answer = {agent_failure};
                }
            }
            if (!send_message(ours_, answer)) return;
        }
    }

    int agent_;
    int ours_ = -1;
    int theirs_ = -1;
    std::vector<std::uint8_t> answer_;
    std::atomic<bool> signature_refused_{false};
    std::thread thread_;
};

}  // namespace

Result<std::vector<AgentIdentity>> split_agent_identities(const std::vector<std::uint8_t>& message) {
    if (message.empty() || message[0] != identities_answer) {
        return fail("unexpected answer to the identities request");
    }
    std::size_t pos = 1;
    auto take_u32 = [&](std::uint32_t& out) {
        if (message.size() - pos < 4) return false;
        out = load_be32(message.data() + pos);
        pos += 4;
        return true;
    };
    std::uint32_t count = 0;
    if (!take_u32(count)) return fail("truncated identities answer");
    // Each identity takes at least 8 bytes, which bounds the count by the message itself.
    if (count > (message.size() - pos) / 8) return fail("invalid identity count " + std::to_string(count));
    std::vector<AgentIdentity> identities(count);
    for (AgentIdentity& identity : identities) {
        for (auto* field : {&identity.blob, &identity.comment}) {
            std::uint32_t length = 0;
            if (!take_u32(length) || length > message.size() - pos)
                return fail("truncated identities answer");
            field->assign(message.begin() + static_cast<std::ptrdiff_t>(pos),
                          message.begin() + static_cast<std::ptrdiff_t>(pos + length));
            pos += length;
        }
    }
    return identities;
}

Result<std::size_t> parse_agent_identities(const std::vector<std::uint8_t>& message) {
    auto identities = split_agent_identities(message);
    if (!identities) return std::move(identities).take_error();
    return identities->size();
}

Result<bool> authenticate_with_agent(ssh_session session, const std::string& user,
                                     const std::string& agent_address) {
    auto opened = open_agent_connection(agent_address);
    if (!opened) return fail("ssh-agent: " + opened.error());
    FdHandle agent(*opened);

    auto answer = request_identity_list(agent.get());
    if (!answer) return fail("ssh-agent: " + answer.error());
    auto identities = split_agent_identities(*answer);
    if (!identities) return fail("ssh-agent: " + identities.error());

    // One attempt per key, in the agent's order. libssh reads and writes the descriptor we
    // hand it but never closes it: it is taken back (-1) before the proxy closes it.
    for (const AgentIdentity& identity : *identities) {
        SingleKeyAgent proxy(agent.get(), identity);
        auto descriptor = proxy.start();
        if (!descriptor) return fail("ssh-agent: " + descriptor.error());
        if (ssh_set_agent_socket(session, *descriptor) != SSH_OK) return fail(ssh_get_error(session));
        const int rc = ssh_userauth_agent(session, user.c_str());
        ssh_set_agent_socket(session, -1);
        proxy.stop();
        if (rc == SSH_AUTH_SUCCESS) return true;
        if (rc == SSH_AUTH_AGAIN) return fail(auth_timed_out);
        if (rc == SSH_AUTH_ERROR && !proxy.signature_refused()) return fail(ssh_get_error(session));
    }
    return false;
}

}  // namespace quillon
