// A URL grabber that first asks the helper process, then reads in this process.
#pragma once
#include "providers/ApplicationGrabber.h"
#include "providers/GrabberInfo.h"

#include <type_traits>

// The helper client the grabbers ask first. The helper library installs its process-wide stub client here;
// with none installed every request declines, which is what the stub answers too.
namespace core::providers::impl {
using HelperUrlClient = bool (*)(GrabberInfo& info);
void SetHelperUrlClient(HelperUrlClient client);
bool AskHelperForUrl(GrabberInfo& info);
} // namespace core::providers::impl

template <class Grabber, class Interface>
class Helper : public Grabber {
    static_assert(std::is_base_of_v<Interface, Grabber>);

public:
    using Grabber::Grabber;

    bool matches(const core::providers::ApplicationInfo& application) override { return Grabber::matches(application); }

    // True without reading when the helper answered (the record holds what it filled in).
    bool GetActiveUrl(core::providers::impl::GrabberInfo& info) override
    {
        if (core::providers::impl::AskHelperForUrl(info)) return true;
        return Grabber::GetActiveUrl(info);
    }
};
