// The helper client the URL grabbers ask first.
#include "providers/HelperUrlGrabber.h"

#include <atomic>

namespace core::providers::impl {

namespace {
std::atomic<HelperUrlClient> helperClient{nullptr};
}

void SetHelperUrlClient(HelperUrlClient client) { helperClient.store(client); }

bool AskHelperForUrl(GrabberInfo& info)
{
    auto client = helperClient.load();
    return client && client(info);
}

} // namespace core::providers::impl
