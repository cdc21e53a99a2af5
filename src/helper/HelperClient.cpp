#include "helper/HelperClient.h"

#include "core/Log.h"
#include "helper/HelperLock.h"
#include "providers/GrabberInfo.h"
#include "providers/HelperUrlGrabber.h"

HelperClient::HelperClient() : HelperClient("KestrionHelper") {}

HelperClient::HelperClient(const std::string& name) { segment_.create(name); }

HelperClient::~HelperClient() = default;

bool HelperClient::checkRunning()
{
    // A segment that could not be made again at an earlier request is made before anything reads it.
    if (!segment_.data()) segment_.create(segment_.name());
    if (isHelperAlive()) return true;
    if (getState() == HelperSharedData::Running) onHelperLost();
    setState(HelperSharedData::NotStarted);
    if (!HelperSegment::exists(segment_.name())) {
        LOG_DEBUG("Helper shared memory lost, creating a new segment");
        std::string name = segment_.name();
        segment_.close();
        segment_.create(name);
    } else {
        HelperSharedData& data = *segment_.data();
        HelperLock lock(data.lock);
        data.grabber.reset();
    }
    return startHelper();
}

bool HelperClient::GetActivity(bool& mouse, bool& keyboard)
{
    if (!checkRunning()) return false;
    HelperSharedData& data = *segment_.data();
    HelperLock lock(data.lock);
    mouse = lastMouseCount_ != data.mouseCount;
    keyboard = lastKeyboardCount_ != data.keyboardCount;
    LOG_TRACE("Counts from helper: " << data.mouseCount << "/" << data.keyboardCount);
    lastMouseCount_ = data.mouseCount;
    lastKeyboardCount_ = data.keyboardCount;
    ++data.activityRequests;
    return true;
}

bool HelperClient::GetActiveURL(core::providers::impl::GrabberInfo& info)
{
    if (!checkRunning()) return false;
    HelperSharedData& data = *segment_.data();
    HelperGrabberBlock block;
    uint32_t requests;
    {
        HelperLock lock(data.lock);
        block = data.grabber;
        requests = ++data.urlRequests;
    }
    LOG_TRACE("Reads: " << requests);
    if (block.applicationKey() != core::providers::applicationKey(info)) return true;
    block.copyTo(info);
    LOG_TRACE("APP: " << info.name << " URL: " << info.url);
    return true;
}

int HelperClient::getState()
{
    HelperSharedData& data = *segment_.data();
    HelperLock lock(data.lock);
    return data.state;
}

void HelperClient::setState(int state)
{
    HelperSharedData& data = *segment_.data();
    HelperLock lock(data.lock);
    data.state = state;
}

HelperStubClient::HelperStubClient() : HelperClient("stub") {}

HelperStubClient& HelperStubClient::instance()
{
    static HelperStubClient stub;
    return stub;
}

void HelperStubClient::serveUrlGrabbers()
{
    core::providers::impl::SetHelperUrlClient(
        [](core::providers::impl::GrabberInfo& info) { return instance().GetActiveURL(info); });
}
