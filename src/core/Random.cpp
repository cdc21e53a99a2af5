#include "core/Random.h"

#include "core/ThreadLocal.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>

namespace Random {
namespace {

std::mt19937* newSeededEngine()
{
    uint64_t sum = static_cast<uint64_t>(std::time(nullptr));
    sum += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    sum += std::hash<std::thread::id>()(std::this_thread::get_id());
    auto block = std::make_unique<unsigned char[]>(8);
    sum += static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block.get()));

    std::random_device device;
    uint32_t words[10];
    words[0] = static_cast<uint32_t>(sum);
    words[1] = static_cast<uint32_t>(sum >> 32);
    for (int i = 2; i < 10; ++i) words[i] = device();
    std::seed_seq seed(std::begin(words), std::end(words));
    return new std::mt19937(seed);
}

using ByteDistribution = std::uniform_int_distribution<unsigned int>;

stdxx::thread_local_t<std::mt19937>& engines()
{
    static stdxx::thread_local_t<std::mt19937> instance(&newSeededEngine, [](std::mt19937* engine) { delete engine; });
    return instance;
}

stdxx::thread_local_t<ByteDistribution>& byteDistributions()
{
    static stdxx::thread_local_t<ByteDistribution> instance([] { return new ByteDistribution(0, 255); },
                                                            [](ByteDistribution* d) { delete d; });
    return instance;
}

} // namespace

std::mt19937& Engine() { return *engines().get(); }

unsigned char* Fill(unsigned char* buffer, std::size_t count)
{
    ByteDistribution& distribution = *byteDistributions().get();
    std::mt19937& engine = Engine();
    for (std::size_t i = 0; i < count; ++i) buffer[i] = static_cast<unsigned char>(distribution(engine));
    return buffer + count;
}

char* Fill(char* buffer, std::size_t count)
{
    return reinterpret_cast<char*>(Fill(reinterpret_cast<unsigned char*>(buffer), count));
}

} // namespace Random
