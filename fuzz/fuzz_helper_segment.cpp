// The helper's segment as the client reads it: 1688 bytes that the other process wrote, with texts that may lack
// their terminator and counters of any value. Reading the grabber block must stay inside its fields.
#include "helper/HelperSharedData.h"
#include "providers/GrabberInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exactly the segment's size on the heap, so a read past its end is caught.
    auto segment = std::make_unique<unsigned char[]>(sizeof(HelperSharedData));
    std::memset(segment.get(), 0, sizeof(HelperSharedData));
    std::memcpy(segment.get(), data, size < sizeof(HelperSharedData) ? size : sizeof(HelperSharedData));
    const HelperSharedData& shared = *reinterpret_cast<const HelperSharedData*>(segment.get());

    HelperGrabberBlock block;
    std::memcpy(&block, &shared.grabber, sizeof block);
    core::providers::impl::GrabberInfo info;
    if (block.applicationKey() == core::providers::applicationKey(info)) block.copyTo(info);
    block.copyTo(info);
    (void)core::providers::applicationKey(info);
    // What the helper writes back from the record it read.
    HelperGrabberBlock back;
    back.assign(info);
    return 0;
}
