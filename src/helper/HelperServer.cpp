#include "helper/HelperServer.h"

#include "core/Exception.h"
#include "core/Log.h"
#include "helper/HelperLock.h"
#include "platform/Platform.h"
#include "providers/GrabberInfo.h"

#include <cstring>

HelperServer::HelperServer(const std::string& name) { segment_.open(name); }

void HelperServer::markRunning(bool running)
{
    HelperSharedData& data = shared();
    HelperLock lock(data.lock);
    int32_t value = running ? HelperSharedData::Running : HelperSharedData::Stopped;
    if (data.state == value) BOOST_THROW_EXCEPTION(Exception::StateOverride());
    data.state = value;
}

bool HelperServer::work()
{
    HelperSharedData& data = shared();
    bool served = false;
    uint32_t urlRequests;
    {
        HelperLock lock(data.lock);
        if (data.activityRequests != lastActivityServed_) {
            lastActivityServed_ = data.activityRequests;
            bool mouse = false;
            bool keyboard = false;
            Kestrion::Platform::Instance().GetActivity(mouse, keyboard);
            LOG_DEBUG("Helper Got Activity @ " << lastActivityServed_ << ": " << mouse << "/" << keyboard);
            if (mouse) ++data.mouseCount;
            if (keyboard) ++data.keyboardCount;
            LOG_DEBUG("New counts: " << data.mouseCount << "/" << data.keyboardCount);
            served = true;
        }
        urlRequests = data.urlRequests;
    }
    if (urlRequests == lastUrlServed_) return served;

    lastUrlServed_ = urlRequests;
    // The application query can take long (accessibility walks): it runs without the lock.
    core::providers::impl::GrabberInfo info;
    Kestrion::Platform::Instance().GetActiveApplication(info, true);
    HelperGrabberBlock block;
    block.assign(info);
    {
        HelperLock lock(data.lock);
        std::memcpy(&data.grabber, &block, sizeof block);
    }
    if (info.url != lastUrlLogged_) {
        lastUrlLogged_ = info.url;
        LOG_DEBUG("Helper Got URL @ " << urlRequests << ": " << info.name << "/" << info.url);
    }
    return true;
}
