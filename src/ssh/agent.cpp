#include "ssh/agent.h"

#include "core/byte_order.h"
#include "platform/agent_socket.h"
#include "platform/net.h"

#include <atomic>
#include <thread>

namespace quillon {

namespace {

constexpr std::uint8_t agent_failure = 5;
constexpr std::uint8_t request_identities = 11;
constexpr std::uint8_t identities_answer = agent_identities_answer;
constexpr std::uint8_t sign_request = 13;
constexpr std::uint8_t sign_answer = 14;
constexpr std::size_t max_agent_message = 256 * 1024;

Result<void> read_all(const OsHandle& agent, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        auto n = read_some(agent, {data, size});
        if (!n) return std::move(n).take_error();
        if (*n == 0) return fail("the agent closed the connection");
        data += *n;
        size -= *n;
    }
    return {};
}

// One framed agent message (length, then the bytes).
Result<void> send_message(const OsHandle& agent, const std::vector<std::uint8_t>& message) {
    std::vector<std::uint8_t> framed;
    framed.reserve(message.size() + 4);
    append_be32(framed, static_cast<std::uint32_t>(message.size()));
    framed.insert(framed.end(), message.begin(), message.end());
    return write_all(agent, framed);
}

Result<std::vector<std::uint8_t>> read_message(const OsHandle& agent) {
    std::uint8_t header[4];
    if (auto got = read_all(agent, header, sizeof header); !got) return std::move(got).take_error();
    const std::uint32_t length = load_be32(header);
    if (length == 0 || length > max_agent_message)
        return fail("invalid answer length " + std::to_string(length));
    std::vector<std::uint8_t> message(length);
    if (auto got = read_all(agent, message.data(), length); !got) return std::move(got).take_error();
    return message;
}

Result<std::vector<std::uint8_t>> request_identity_list(const OsHandle& agent) {
    if (auto sent = send_message(agent, {request_identities}); !sent) return std::move(sent).take_error();
    return read_message(agent);
}

// Stands between libssh and the agent for one attempt: libssh sees only `identity`, and its
// sign requests go to the agent. libssh gives up on the whole agent when one signature fails
// (a key on a device that is absent, a confirmation refused); one key per attempt lets us go
// on with the next key instead.
class SingleKeyAgent {
public:
    SingleKeyAgent(const OsHandle& agent, const AgentIdentity& identity) : agent_(agent) {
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

    // The socket to hand to libssh (it stays ours), or an error.
    Result<socket_t> start() {
        auto pair = socket_pair();
        if (!pair) return std::move(pair).take_error();
        ours_ = std::move(pair->first);
        theirs_ = std::move(pair->second);
        thread_ = std::thread([this] { serve(); });
        return static_cast<socket_t>(theirs_.get());
    }
    void stop() {
        if (theirs_) shutdown_socket(theirs_.get());
        if (thread_.joinable()) thread_.join();
        ours_.reset();
        theirs_.reset();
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

    const OsHandle& agent_;
    OsHandle ours_;
    OsHandle theirs_;
    std::vector<std::uint8_t> answer_;
    std::atomic<bool> signature_refused_{false};
    std::thread thread_;
};

}  // namespace

Result<bool> authenticate_with_agent(ssh_session session, const std::string& user,
                                     const std::string& agent_address) {
    auto opened = open_agent_connection(agent_address);
    if (!opened) return fail("ssh-agent: " + opened.error());
    const OsHandle& agent = *opened;

    auto answer = request_identity_list(agent);
    if (!answer) return fail("ssh-agent: " + answer.error());
    auto identities = split_agent_identities(*answer);
    if (!identities) return fail("ssh-agent: " + identities.error());

    // One attempt per key, in the agent's order. libssh reads and writes the socket we
    // hand it but never closes it: it is taken back before the proxy closes it.
    for (const AgentIdentity& identity : *identities) {
        SingleKeyAgent proxy(agent, identity);
        auto descriptor = proxy.start();
        if (!descriptor) return fail("ssh-agent: " + descriptor.error());
        if (ssh_set_agent_socket(session, *descriptor) != SSH_OK) return fail(ssh_get_error(session));
        const int rc = ssh_userauth_agent(session, user.c_str());
        ssh_set_agent_socket(session, SSH_INVALID_SOCKET);
        proxy.stop();
        if (rc == SSH_AUTH_SUCCESS) return true;
        if (rc == SSH_AUTH_AGAIN) return fail(auth_timed_out);
        if (rc == SSH_AUTH_ERROR && !proxy.signature_refused()) return fail(ssh_get_error(session));
    }
    return false;
}

}  // namespace quillon
