// The client's side of the segment. An application that launches the helper derives from HelperClient and
// supplies how the helper is started, judged alive and mourned; HelperStubClient never reaches a helper.
#pragma once
#include "helper/win32/HelperSegment.h"

#include <cstdint>
#include <string>

namespace core::providers::impl {
struct GrabberInfo;
}

class HelperClient {
public:
    // Both create (and so reset) the segment: "KestrionHelper", or the given name. Throw HelperSegment::Error.
    HelperClient();
    explicit HelperClient(const std::string& name);
    virtual ~HelperClient();
    HelperClient(const HelperClient&) = delete;
    HelperClient& operator=(const HelperClient&) = delete;

    // The helper ended without marking itself stopped.
    virtual void onHelperLost() = 0;
    // True only while the helper process runs.
    virtual bool isHelperAlive() = 0;
    // Starts the helper process; true when it was started and will open the segment. Two threads may call it
    // at once.
    virtual bool startHelper() = 0;
    // Makes sure a helper runs: resets the answer block (or the whole segment when the mapping is gone, or could
    // not be made again at an earlier call) and starts one when it is not alive. Throws HelperSegment::Error.
    virtual bool checkRunning();

    // False when no helper runs (the flags untouched); else the input the helper saw while serving the
    // previous request, mouse first.
    bool GetActivity(bool& mouse, bool& keyboard);
    // False when no helper runs. Otherwise true, and when the segment describes the record's application, its
    // id, name, binary, title and url are replaced from the segment.
    bool GetActiveURL(core::providers::impl::GrabberInfo& info);

    int getState();
    void setState(int state);

protected:
    HelperSegment& segment() { return segment_; }

private:
    HelperSegment segment_;
    uint32_t lastMouseCount_ = 0;
    uint32_t lastKeyboardCount_ = 0;
};

// A client on the segment "stub", which nothing serves: every request declines at once, so callers read in
// their own process. One per process, shared by the browser URL grabbers.
class HelperStubClient : public HelperClient {
public:
    HelperStubClient();
    static HelperStubClient& instance();
    // Makes the browser URL grabbers of this process ask the stub first, as they ask a helper.
    static void serveUrlGrabbers();

    void onHelperLost() override {}
    bool isHelperAlive() override { return false; }
    bool startHelper() override { return true; }
    bool checkRunning() override { return false; }
};
