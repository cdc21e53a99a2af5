// Save and load of a list of activity records: the signed record file beside a plain Boost XML archive of the
// same records, in memory, for 1,000 and 100,000 records. The signed form should cost at most 1.3x the plain.
#include "core/Log.h"
#include "model/ActivityData.h"
#include "storage/StorageIO.h"

#include <benchmark/benchmark.h>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

#include <list>
#include <sstream>

namespace {

using namespace Kestrion;

std::list<ActivityData> records(int64_t count)
{
    std::list<ActivityData> list;
    const auto start = boost::posix_time::time_from_string("2026-01-01 08:00:00");
    for (int64_t i = 0; i < count; ++i)
        list.emplace_back(uint32_t(1000 + i % 50), uint32_t(i % 7), uint32_t(i % 3 == 0 ? 4 : 0), i % 2 == 0, start,
                          start + boost::posix_time::minutes(10 * i),
                          Activity::Reading{600, uint16_t(i % 600), uint16_t(i % 300), uint16_t(i % 400), 0x15});
    return list;
}

void SignedSaveLoad(benchmark::State& state)
{
    Log::SetLevel(Log::INFO);
    const auto list = records(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::stringstream stream;
        IO<ActivityData>::Write(list, stream);
        bytes = stream.str().size();
        std::list<ActivityData> back;
        IO<ActivityData>::Read(back, stream);
        benchmark::DoNotOptimize(back);
    }
    state.counters["bytes"] = double(bytes);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void PlainSaveLoad(benchmark::State& state)
{
    const auto list = records(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::stringstream stream;
        {
            boost::archive::xml_oarchive archive(stream);
            archive << boost::serialization::make_nvp("items", list);
        }
        bytes = stream.str().size();
        std::list<ActivityData> back;
        {
            boost::archive::xml_iarchive archive(stream);
            archive >> boost::serialization::make_nvp("items", back);
        }
        benchmark::DoNotOptimize(back);
    }
    state.counters["bytes"] = double(bytes);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(PlainSaveLoad)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(SignedSaveLoad)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
