#include "core/Random.h"

#include <gtest/gtest.h>

#include <bitset>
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

    std::mt19937 mainState = Random::Engine();
    std::mt19937* other = nullptr;
    uint32_t otherNext = 0;
    std::thread worker([&] {
        other = &Random::Engine();
        std::mt19937 state = *other;
        otherNext = state();
    });
    worker.join();
    EXPECT_NE(other, mine);
    EXPECT_NE(otherNext, mainState());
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
