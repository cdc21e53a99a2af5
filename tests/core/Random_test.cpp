#include "core/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <latch>
#include <thread>
#include <vector>

TEST(RandomTest, OneEnginePerThreadWithItsOwnSeed)
{
    std::mt19937* mine = &Random::Engine();
    EXPECT_EQ(&Random::Engine(), mine);
    std::mt19937 before = *mine;
    uint32_t x = Random::Engine()();
    uint32_t y = Random::Engine()();
    EXPECT_EQ(before(), x); // draws advance the one engine of this thread
    EXPECT_EQ(before(), y);

    // Threads alive at once (so no engine's storage is reused): each has its own engine, and the first draws of
    // the fresh engines differ, which a shared seed would not give.
    constexpr int kThreads = 8;
    std::vector<std::mt19937*> engines(kThreads);
    std::vector<std::vector<uint32_t>> firstDraws(kThreads);
    std::latch allStarted(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            engines[t] = &Random::Engine();
            for (int i = 0; i < 4; ++i) firstDraws[t].push_back(Random::Engine()());
            allStarted.arrive_and_wait();
        });
    for (auto& thread : threads) thread.join();
    engines.push_back(mine);
    std::sort(engines.begin(), engines.end());
    EXPECT_EQ(std::adjacent_find(engines.begin(), engines.end()), engines.end()) << "an engine is shared";
    std::sort(firstDraws.begin(), firstDraws.end());
    EXPECT_EQ(std::adjacent_find(firstDraws.begin(), firstDraws.end()), firstDraws.end()) << "a seed is shared";
}

TEST(RandomTest, FillWritesCountBytesAndCoversEveryValue)
{
    unsigned char buffer[16] = {};
    EXPECT_EQ(Random::Fill(buffer, 0), buffer);
    for (unsigned char b : buffer) EXPECT_EQ(b, 0);

    std::vector<unsigned char> bytes(20000, 0);
    EXPECT_EQ(Random::Fill(bytes.data(), bytes.size()), bytes.data() + bytes.size());
    std::bitset<256> seen;
    for (unsigned char b : bytes) seen.set(b);
    EXPECT_EQ(seen.count(), 256u);

    char text[4];
    EXPECT_EQ(Random::Fill(text, 3), text + 3);
}
