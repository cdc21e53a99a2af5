#include "core/Signal.h"
#include "core/sigslot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Policy = sigslot::multi_threaded_local;
std::vector<std::string> calls;

class Receiver : public sigslot::has_slots<Policy> {
public:
    explicit Receiver(std::string name) : name_(std::move(name)) {}
    void onText(const std::string& text) { calls.push_back(name_ + ":" + text); }
    void onPair(const std::string& text, unsigned int n) { calls.push_back(name_ + ":" + text + std::to_string(n)); }
    void onTriple(float a, float b, const std::string& c)
    {
        calls.push_back(name_ + ":" + std::to_string(int(a + b)) + c);
    }
    void onTextThenLeave(const std::string& text)
    {
        calls.push_back(name_ + ":" + text);
        disconnect_all();
    }
    void onTextThenConnect(const std::string& text)
    {
        calls.push_back(name_ + ":" + text);
        if (signal != nullptr && other != nullptr) {
            signal->connect(other, &Receiver::onText);
            signal = nullptr;
        }
    }
    void onThrow(const std::string&) { throw std::runtime_error("slot failed"); }

    sigslot::signal1<const std::string&, Policy>* signal = nullptr;
    Receiver* other = nullptr;

private:
    std::string name_;
};

class SignalTest : public ::testing::Test {
protected:
    void SetUp() override { calls.clear(); }
};

} // namespace

TEST_F(SignalTest, EmitsInConnectionOrderAndTwiceForDoubleConnections)
{
    sigslot::signal1<const std::string&, Policy> signal;
    signal.emit("nobody"); // no connections: nothing happens
    Receiver a("a"), b("b");
    signal.connect(&a, &Receiver::onText);
    signal.connect(&b, &Receiver::onText);
    signal.connect(&a, &Receiver::onText);
    signal.emit("x");
    EXPECT_EQ(calls, (std::vector<std::string>{"a:x", "b:x", "a:x"}));

    calls.clear();
    {
        Receiver c("c");
        signal.connect(&c, &Receiver::onText);
        signal.connect(&c, &Receiver::onText);
    } // both of c's connections leave with it
    signal.emit("y");
    EXPECT_EQ(calls, (std::vector<std::string>{"a:y", "b:y", "a:y"}));
    EXPECT_EQ(signal.size(), 3u);
}

TEST_F(SignalTest, SlotsMayLeaveOrConnectDuringEmission)
{
    sigslot::signal1<const std::string&, Policy> signal;
    Receiver leaver("leaver"), stayer("stayer"), joiner("joiner"), connector("connector");
    signal.connect(&leaver, &Receiver::onTextThenLeave);
    signal.connect(&stayer, &Receiver::onText);
    connector.signal = &signal;
    connector.other = &joiner;
    signal.connect(&connector, &Receiver::onTextThenConnect);
    signal.emit("1");
    // The connection appended from inside a slot runs in the same emission.
    EXPECT_EQ(calls, (std::vector<std::string>{"leaver:1", "stayer:1", "connector:1", "joiner:1"}));
    calls.clear();
    signal.emit("2");
    EXPECT_EQ(calls, (std::vector<std::string>{"stayer:2", "connector:2", "joiner:2"}));
}

TEST_F(SignalTest, ThrowingSlotEndsEmissionAndKeepsConnections)
{
    sigslot::signal1<const std::string&, Policy> signal;
    Receiver a("a"), b("b");
    signal.connect(&a, &Receiver::onThrow);
    signal.connect(&b, &Receiver::onText);
    EXPECT_THROW(signal.emit("x"), std::runtime_error);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(signal.size(), 2u);
    signal.disconnect_slot(&a); // the lock was released: other calls proceed
    signal.emit("y");
    EXPECT_EQ(calls, std::vector<std::string>{"b:y"});
}

TEST_F(SignalTest, DestroyedSignalUnregistersFromReceivers)
{
    Receiver a("a");
    auto signal = std::make_unique<sigslot::signal2<const std::string&, unsigned int, Policy>>();
    auto triple = std::make_unique<sigslot::signal3<float, float, const std::string&, Policy>>();
    signal->connect(&a, &Receiver::onPair);
    triple->connect(&a, &Receiver::onTriple);
    signal->emit("n", 4);
    triple->emit(1.0f, 2.0f, "z");
    EXPECT_EQ(calls, (std::vector<std::string>{"a:n4", "a:3z"}));
    signal.reset();
    triple.reset();
    a.disconnect_all(); // must not touch the destroyed signals
}

TEST_F(SignalTest, DuplicateSlotCopiesConnectionsToANewReceiver)
{
    sigslot::signal1<const std::string&, Policy> signal;
    Receiver a("a"), b("b");
    signal.connect(&a, &Receiver::onText);
    signal.duplicate_slot(&a, &b);
    b.signal_connect(&signal);
    signal.emit("d");
    EXPECT_EQ(calls, (std::vector<std::string>{"a:d", "b:d"}));

    // The same receiver on both sides doubles its connections once (and returns).
    calls.clear();
    signal.duplicate_slot(&a, &a);
    signal.emit("e");
    EXPECT_EQ(calls, (std::vector<std::string>{"a:e", "b:e", "a:e"}));
}

// Emissions on one thread while receivers on others connect, leave and go: each receiver counts only what it got
// while connected, and nothing is called on a receiver that is gone.
TEST_F(SignalTest, ConcurrentEmitConnectAndDisconnect)
{
    struct Counter : sigslot::has_slots<Policy> {
        std::atomic<int> got{0};
        std::atomic<bool> gone{false};
        std::atomic<int>* late = nullptr;
        void onText(const std::string&)
        {
            if (gone) ++*late;
            ++got;
        }
    };
    sigslot::signal1<const std::string&, Policy> signal;
    std::atomic<bool> stop{false};
    std::atomic<int> late{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                Counter receiver;
                receiver.late = &late;
                signal.connect(&receiver, &Counter::onText);
                if (i % 2)
                    signal.disconnect_slot(&receiver); // the signal's side
                else
                    receiver.disconnect_all(); // the receiver's side
                receiver.gone = true;
            }
        });
    std::thread emitter([&] {
        while (!stop) signal.emit("x");
    });
    for (auto& thread : threads) thread.join();
    stop = true;
    emitter.join();
    EXPECT_EQ(0, late.load());
    EXPECT_TRUE(signal.empty());
}

TEST_F(SignalTest, StdxxSignalIsASignal1)
{
    stdxx::signal<const std::string&> signal;
    static_assert(std::is_base_of_v<sigslot::signal1<const std::string&, Policy>, stdxx::signal<const std::string&>>);
    {
        Receiver a("a");
        signal.connect(&a, &Receiver::onText);
        signal.emit("s");
    }
    signal.emit("gone");
    EXPECT_EQ(calls, std::vector<std::string>{"a:s"});
}
