#include "app/bridge.h"

#include "app/backend.h"
#include "app/scheme_handler.h"
#include "app/window_manager.h"
#include "app/window_services.h"
#include "core/channel_folding.h"
#include "core/page_channel.h"
#include "platform/memory.h"

#include <QWebEnginePage>

#include <optional>
#include <vector>

namespace quillon {

void Outlet::close() {
    std::lock_guard lock(mutex_);
    bridge_ = nullptr;
}

bool Outlet::is_open() {
    std::lock_guard lock(mutex_);
    return bridge_ != nullptr;
}

bool Outlet::post(std::function<void(Bridge&)> fn) {
    std::lock_guard lock(mutex_);
    if (!bridge_) return false;
    Bridge* bridge = bridge_;
    // Posted events die with their receiver, so the call never outlives the bridge.
    QMetaObject::invokeMethod(
        bridge, [bridge, fn = std::move(fn)] { fn(*bridge); }, Qt::QueuedConnection);
    return true;
}

bool Outlet::post_later(std::chrono::milliseconds delay, std::function<void(Bridge&)> fn) {
    // The timer starts on the bridge's thread: the sender's thread may have no event loop.
    return post([delay, fn = std::move(fn)](Bridge& bridge) mutable {
        QTimer::singleShot(delay, &bridge, [&bridge, fn = std::move(fn)] { fn(bridge); });
    });
}

namespace {

// Progress newer than this from the last the page got waits (see ChannelFolding): the page
// cannot draw more often than a frame, and each message costs it and the window thread a
// wake-up (a 256 MiB transfer sent about 750, costing as much processor time as a third of
// the transfer itself).
constexpr std::chrono::milliseconds progress_pace{16};

void deliver(Bridge& b, int id, const FoldedMessage& message) {
    if (message.bytes) {
        const QByteArray raw =
            QByteArray::fromRawData(message.data.data(), static_cast<qsizetype>(message.data.size()));
        emit b.channelMessage(id, true, QString::fromLatin1(raw.toBase64()));
    } else {
        emit b.channelMessage(id, false, QString::fromStdString(message.data));
    }
}

// A page-created channel: JSON messages travel as text, byte chunks as base64. Progress
// messages and byte chunks fold into one still waiting in the window thread's queue, and
// progress is paced to the page's frames, so a busy page gets fewer, larger messages.
class BridgePageChannel : public PageChannel {
public:
    BridgePageChannel(std::shared_ptr<Outlet> outlet, int id)
        : page_(outlet.get()),
          id_(id),
          folding_(
              [outlet, id](std::function<FoldedMessage()> take) {
                  return outlet->post([id, take = std::move(take)](Bridge& b) { deliver(b, id, take()); });
              },
              [outlet] { return outlet->is_open(); },
              [outlet, id](std::chrono::milliseconds delay,
                           std::function<std::optional<FoldedMessage>()> take) {
                  return outlet->post_later(delay, [outlet, id, take = std::move(take)](Bridge& b) {
                      auto message = take();
                      if (message && outlet->is_open()) deliver(b, id, *message);
                  });
              },
              progress_pace) {}

    // The outlet lives as long as any channel made for its page, so its address names the page.
    PageChannelKey key() const override { return {page_, static_cast<std::uint64_t>(id_)}; }

    bool send(const Json& message) override { return folding_.send(json_text(message)); }
    bool send_latest(const Json& message) override { return folding_.send_latest(json_text(message)); }
    bool send_bytes(std::span<const std::uint8_t> bytes) override { return folding_.send_bytes(bytes); }
    void flush() override { folding_.flush(); }

private:
    const void* page_;
    int id_;
    ChannelFolding folding_;
};

// The channels one call made, so that what they hold back goes out before the call's reply.
class CallChannels {
public:
    std::shared_ptr<PageChannel> add(std::shared_ptr<PageChannel> channel) {
        std::lock_guard lock(mutex_);
        made_.push_back(channel);
        return channel;
    }
    void flush() {
        std::vector<std::weak_ptr<PageChannel>> made;
        {
            std::lock_guard lock(mutex_);
            made = made_;
        }
        for (auto& weak : made) {
            if (auto channel = weak.lock()) channel->flush();
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<PageChannel>> made_;
};

// Error texts travel as they are; fromStdString turns invalid UTF-8 into U+FFFD.
QString error_payload(const std::string& text) { return QString::fromStdString(text); }

// Replies at least this long (in UTF-16 units) are large enough to give their memory back.
constexpr qsizetype large_reply_chars = qsizetype{1} << 20;

// How long after a call settles the allocator gives back what it holds free (once for all the
// calls that settle meanwhile): transfers, sessions and listings free their buffers in the
// arenas of many threads, which would keep those pages for the life of the process.
constexpr int release_after_ms = 2000;

// Results, whatever bytes their strings hold, as JSON text the page can parse.
QString result_payload(const Json& value) { return QString::fromStdString(json_text(value)); }

}  // namespace

std::shared_ptr<PageChannel> make_page_channel(std::shared_ptr<Outlet> outlet, int id) {
    return std::make_shared<BridgePageChannel>(std::move(outlet), id);
}

Bridge::Bridge(Backend& backend, WindowManager& windows, QWebEnginePage* page, QObject* parent)
    : QObject(parent),
      backend_(backend),
      windows_(windows),
      page_(page),
      outlet_(std::make_shared<Outlet>(this)) {
    release_timer_.setSingleShot(true);
    release_timer_.setInterval(release_after_ms);
    // On a task thread: with much to give back it takes milliseconds the window must not wait.
    connect(&release_timer_, &QTimer::timeout, this, [this] { backend_.pool.spawn(release_free_memory); });
}

Bridge::~Bridge() { outlet_->close(); }

void Bridge::reset_page() {
    outlet_->close();
    outlet_ = std::make_shared<Outlet>(this);
}

void Bridge::deliver_event(const QString& event_name, const QString& payload_json) {
    emit event(event_name, payload_json);
}

bool Bridge::from_our_page() const {
    if (!page_) return false;
    const QUrl url = page_->url();
    return url.scheme() == QLatin1String(app_scheme) && url.host() == QLatin1String(app_host);
}

void Bridge::finish(const std::shared_ptr<Outlet>& outlet, int call_id, bool ok, QString payload) {
    outlet->post([call_id, ok, payload = std::move(payload)](Bridge& b) {
        emit b.settled(call_id, ok, payload);
        // A large reply (a listing of many entries) leaves its copies' pages free in the
        // allocator's arenas, of this thread and of the task's: they go back to the system.
        if (payload.size() >= large_reply_chars)
            release_free_memory();
        else if (!b.release_timer_.isActive())
            b.release_timer_.start();
    });
}

void Bridge::invoke(int call_id, const QString& name, const QString& args_json) {
    if (!from_our_page()) return;  // another origin gets no answer at all

    Result<Json> parsed = parse_json(args_json.toStdString());
    if (!parsed) {
        emit settled(call_id, false, error_payload("invalid args: " + parsed.error()));
        return;
    }
    Json args = std::move(*parsed);
    const std::string command = name.toStdString();
    if (command == "shell|hello") {
        reset_page();
        emit settled(call_id, true, QStringLiteral("null"));
        return;
    }
    if (command.starts_with("shell|")) {
        run_shell_service(call_id, command.substr(6), args);
        return;
    }

    std::shared_ptr<Outlet> outlet = outlet_;
    auto made = std::make_shared<CallChannels>();
    PageChannelResolver channels = [outlet, made](std::uint64_t id) -> std::shared_ptr<PageChannel> {
        return made->add(make_page_channel(outlet, static_cast<int>(id)));
    };
    backend_.table.dispatch(command, args, channels, backend_.context, backend_.pool,
                            [outlet, call_id, made](Result<Json> result) {
                                made->flush();
                                if (result) {
                                    // The value goes before its text is posted, so the
                                    // memory it held is free when the reply is delivered.
                                    QString payload = result_payload(*result);
                                    result = Json(nullptr);
                                    finish(outlet, call_id, true, std::move(payload));
                                } else {
                                    finish(outlet, call_id, false, error_payload(result.error()));
                                }
                            });
}

void Bridge::run_shell_service(int call_id, const std::string& service, const Json& args) {
    std::shared_ptr<Outlet> outlet = outlet_;
    auto reply = [outlet, call_id](Result<Json> result) {
        if (result) {
            finish(outlet, call_id, true, result_payload(*result));
        } else {
            finish(outlet, call_id, false, error_payload(result.error()));
        }
    };
    run_window_service(windows_, *this, service, args, outlet_, std::move(reply));
}

}  // namespace quillon
