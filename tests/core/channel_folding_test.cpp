/*
 * Drives ChannelFolding against a queue the test runs by hand. The channel hands `post` one take
 * function per message, Queue keeps them until deliver() calls each, and what a take returns shows
 * whatever was folded into it while it waited. A paced channel also gets a timer hook whose takes
 * the test fires with run_timers(), so pacing is checked without real waiting. Each case is a
 * script of Steps; run_steps checks every delivery and then that nothing is left waiting or timed.
 */
#include "core/channel_folding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace quillon;

namespace {

// A delivery queue like the window thread's: posts wait until delivered, in posting order.
struct Queue {
    // Guards `waiting`, `alive`, `timers` and `delays`, because the ordering test delivers on a
    // second thread while the main thread sends.
    std::mutex mutex;
    // Each entry builds its message only when delivered, which is what lets later sends fold into
    // a message that is still waiting.
    std::deque<std::function<FoldedMessage()>> waiting;
    // Setting this false stands for a receiver that has gone: post and the timer hook then refuse,
    // and is_alive reports false.
    bool alive = true;

    // Returns false once the receiver is gone, and the channel's sends are expected to report that
    // as failure.
    ChannelFolding::Post post() {
        return [this](std::function<FoldedMessage()> take) {
            std::lock_guard lock(mutex);
            if (!alive) return false;
            waiting.push_back(std::move(take));
            return true;
        };
    }
    ChannelFolding::Alive is_alive() {
        return [this] {
            std::lock_guard lock(mutex);
            return alive;
        };
    }

    // max_bytes caps a folded byte message; the folding cases use 4.
    ChannelFolding channel(std::size_t max_bytes = ChannelFolding::default_max_bytes) {
        return ChannelFolding(post(), is_alive(), max_bytes);
    }

    // A channel whose progress is paced: what it holds back waits in `timers` until run.
    std::vector<std::function<std::optional<FoldedMessage>()>> timers;
    // One entry per delay the channel asked for, so the paced test can check each lies within (0,
    // pace].
    std::vector<std::chrono::milliseconds> delays;
    // The third argument is the timer hook; like post, it stores the take and returns false once
    // the receiver is gone.
    ChannelFolding paced_channel(std::chrono::milliseconds pace) {
        return ChannelFolding(
            post(), is_alive(),
            [this](std::chrono::milliseconds delay, std::function<std::optional<FoldedMessage>()> take) {
                std::lock_guard lock(mutex);
                if (!alive) return false;
                delays.push_back(delay);
                timers.push_back(std::move(take));
                return true;
            },
            pace);
    }

    // Runs the timers that are due by now; what they deliver, like deliver().
    std::vector<std::string> run_timers() {
        // The timers are taken out under the lock and run without it, so a take may call back into
        // the queue.
        std::vector<std::function<std::optional<FoldedMessage>()>> now;
        {
            std::lock_guard lock(mutex);
            now.swap(timers);
        }
        std::vector<std::string> out;
        for (auto& take : now) {
            // A take may return nothing when its held message was already sent by a plain message,
            // a byte chunk or flush; such a timer adds no entry.
            if (auto m = take()) out.push_back((m->bytes ? "B:" : "J:") + m->data);
        }
        return out;
    }

    // Delivers what waits now; each message as "B:<bytes>" or "J:<text>".
    std::vector<std::string> deliver() {
        // Same swap as run_timers: takes run without the lock held.
        std::deque<std::function<FoldedMessage()>> now;
        {
            std::lock_guard lock(mutex);
            now.swap(waiting);
        }
        std::vector<std::string> out;
        for (auto& take : now) {
            FoldedMessage m = take();
            out.push_back((m.bytes ? "B:" : "J:") + m.data);
        }
        return out;
    }
};

// A view of the string's own bytes, valid only while `text` lives.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One step of a case: 'L' send_latest, 'P' send, 'B' send_bytes (empty text: the end), 'F'
// flush, 'T' run the held-back message's timer and compare, 'D' deliver what waits and compare.
struct Step {
    char op;
    std::string text;
    // The expected output of a 'T' or 'D' step; unused by the others.
    std::vector<std::string> delivered = {};
};
struct Case {
    const char* name;
    std::vector<Step> steps;
};

// After the script both the delivery queue and the timers must be empty, so a message left held or
// waiting fails the case.
void run_steps(Queue& queue, ChannelFolding& channel, const Case& c) {
    for (const Step& s : c.steps) {
        switch (s.op) {
            case 'L':
                EXPECT_TRUE(channel.send_latest(s.text)) << c.name;
                break;
            case 'P':
                EXPECT_TRUE(channel.send(s.text)) << c.name;
                break;
            case 'B':
                EXPECT_TRUE(channel.send_bytes(bytes_of(s.text))) << c.name;
                break;
            case 'F':
                channel.flush();
                break;
            case 'T':
                EXPECT_EQ(queue.run_timers(), s.delivered) << c.name;
                break;
            default:
                // Covers 'D'.
                EXPECT_EQ(queue.deliver(), s.delivered) << c.name;
        }
    }
    EXPECT_TRUE(queue.deliver().empty()) << c.name;
    EXPECT_TRUE(queue.run_timers().empty()) << c.name;
}

}  // namespace

// With a 4-byte limit: "abc" then "d" make 4 and fold into "abcd"; "e" would make 5, so it starts
// a new message; "fghij" alone is 5 bytes and is still sent whole. Three progress messages waiting
// together fold to the newest, "J:3", but a plain message between them keeps the earlier progress
// in its place.
TEST(ChannelFolding, WaitingMessagesFoldByKindAndNeverAcrossOthers) {
    const std::vector<Case> cases = {
        {"progress while behind: only the newest, once",
         {{'L', "1"}, {'L', "2"}, {'L', "3"}, {'D', "", {"J:3"}}, {'L', "4"}, {'D', "", {"J:4"}}}},
        {"plain messages are never folded and keep their place",
         {{'L', "1"},
          {'P', "a"},
          {'P', "a"},
          {'L', "2"},
          {'L', "3"},
          {'D', "", {"J:1", "J:a", "J:a", "J:3"}}}},
        {"byte chunks join in order; the end stands alone",
         {{'B', "ab"}, {'B', "cd"}, {'B', ""}, {'B', "e"}, {'D', "", {"B:abcd", "B:", "B:e"}}}},
        {"bytes and progress do not mix",
         {{'B', "ab"}, {'L', "1"}, {'B', "cd"}, {'L', "2"}, {'D', "", {"B:ab", "J:1", "B:cd", "J:2"}}}},
        {"a chunk that would pass the limit starts a message",
         {{'B', "abc"}, {'B', "d"}, {'B', "e"}, {'B', "fghij"}, {'D', "", {"B:abcd", "B:e", "B:fghij"}}}},
        {"nothing folds into a delivered message",
         {{'B', "a"}, {'D', "", {"B:a"}}, {'B', "b"}, {'D', "", {"B:b"}}}},
    };
    for (const Case& c : cases) {
        Queue queue;
        ChannelFolding channel = queue.channel(4);
        run_steps(queue, channel, c);
    }
}

// Even a send that would only merge into a message already waiting returns false once the receiver
// is gone, not just one that needs a new post.
TEST(ChannelFolding, SendsFailOnceTheReceiverIsGoneEvenWhenTheyWouldFold) {
    Queue queue;
    ChannelFolding channel = queue.channel();
    ASSERT_TRUE(channel.send_latest("1"));
    ASSERT_TRUE(channel.send_bytes(bytes_of("a")));
    queue.alive = false;
    EXPECT_FALSE(channel.send_bytes(bytes_of("b")));
    EXPECT_FALSE(channel.send_latest("2"));
    EXPECT_FALSE(channel.send("x"));
    EXPECT_FALSE(channel.send_bytes({}));
}

// About 100 000 bytes in 7-byte chunks under a 1000-byte limit. The reader loads `done` before
// each pass, so its last pass starts after every send has returned and drains everything. Folding
// can only merge chunks, so the message count is at most the chunk count, ceil(size / 7), computed
// as (size + 6) / 7.
TEST(ChannelFolding, EveryByteArrivesInOrderWhileDeliveryRunsAlongside) {
    Queue queue;
    ChannelFolding channel = queue.channel(1000);
    std::string sent;
    for (int i = 0; i < 20000; ++i) sent += std::to_string(i) + ",";
    std::atomic<bool> done = false;
    std::string received;
    std::size_t messages = 0;
    std::thread reader([&] {
        for (;;) {
            const bool last = done.load();
            for (const std::string& m : queue.deliver()) {
                received += m.substr(2);
                ++messages;
            }
            if (last) break;
        }
    });
    for (std::size_t at = 0; at < sent.size(); at += 7) {
        ASSERT_TRUE(channel.send_bytes(bytes_of(sent.substr(at, 7))));
    }
    // Set only after the last send returned, which lets the reader's final pass see every posted
    // message.
    done = true;
    reader.join();
    EXPECT_EQ(received, sent);
    EXPECT_LE(messages, (sent.size() + 6) / 7);
}

// Paced to an hour, every progress message after the first delivered one is within the pace.
TEST(ChannelFolding, PacedProgressIsHeldBackButNeverLostOrReordered) {
    const std::vector<Case> cases = {
        {"the first progress goes at once; later ones wait for their time, folded",
         {{'L', "1"},
          {'D', "", {"J:1"}},
          {'L', "2"},
          {'L', "3"},
          {'D', "", {}},
          {'T', "", {"J:3"}},
          {'L', "4"},
          {'T', "", {"J:4"}}}},
        {"before anything was delivered progress folds in the queue as before",
         {{'L', "1"}, {'L', "2"}, {'D', "", {"J:2"}}, {'T', "", {}}}},
        {"a plain message takes the held progress out ahead of it",
         {{'L', "1"}, {'D', "", {"J:1"}}, {'L', "2"}, {'P', "a"}, {'D', "", {"J:2", "J:a"}}, {'T', "", {}}}},
        {"so does a byte chunk",
         {{'L', "1"}, {'D', "", {"J:1"}}, {'L', "2"}, {'B', "x"}, {'D', "", {"J:2", "B:x"}}, {'T', "", {}}}},
        {"flush sends it at once",
         {{'L', "1"}, {'D', "", {"J:1"}}, {'L', "2"}, {'F', ""}, {'D', "", {"J:2"}}, {'T', "", {}}}},
    };
    for (const Case& c : cases) {
        Queue queue;
        // With an hour's pace nothing held comes due by itself; only a 'T' step releases it.
        ChannelFolding channel = queue.paced_channel(std::chrono::hours(1));
        run_steps(queue, channel, c);
        // Each delay asked of the timer hook must be positive and no longer than the pace.
        for (auto delay : queue.delays) {
            EXPECT_GT(delay.count(), 0) << c.name;
            EXPECT_LE(delay, std::chrono::hours(1)) << c.name;
        }
    }

    // Once the pace has passed since the last delivery, progress goes out at once again.
    Queue queue;
    // With a 1 ms pace and a 5 ms sleep, the pace has passed since "1" was delivered, so "2" is
    // posted at once and no timer is scheduled.
    ChannelFolding channel = queue.paced_channel(std::chrono::milliseconds(1));
    ASSERT_TRUE(channel.send_latest("1"));
    ASSERT_EQ(queue.deliver(), std::vector<std::string>{"J:1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(channel.send_latest("2"));
    EXPECT_EQ(queue.deliver(), std::vector<std::string>{"J:2"});
    EXPECT_TRUE(queue.timers.empty());

    // A held message folds nothing once the receiver is gone.
    Queue gone;
    // After "1" is delivered, "2" is held on a timer; once the receiver is gone "3" fails instead
    // of replacing the held "2".
    ChannelFolding held = gone.paced_channel(std::chrono::hours(1));
    ASSERT_TRUE(held.send_latest("1"));
    gone.deliver();
    ASSERT_TRUE(held.send_latest("2"));
    gone.alive = false;
    EXPECT_FALSE(held.send_latest("3"));
}
