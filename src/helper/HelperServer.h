// The helper's side of the segment: on each pass it serves the requests the client has counted since the
// last pass, asking the platform for input activity and for the foreground application with its URL.
#pragma once
#include "helper/win32/HelperSegment.h"

#include <cstdint>
#include <string>

class HelperServer {
public:
    // Opens the segment; throws HelperSegment::Error as HelperSegment::open does.
    explicit HelperServer(const std::string& name = "KestrionHelper");

    // Writes the state word: 1 when running, else 2. Exception::StateOverride when it already holds that value.
    void markRunning(bool running);
    // Serves what the client asked for since the last pass; true when at least one request was served.
    bool work();

    uint32_t& lockWord() { return segment_.data()->lock; }
    HelperSharedData& shared() { return *segment_.data(); }

private:
    HelperSegment segment_;
    // What this server has served. One server lives per helper process, so this is the process's memory.
    uint32_t lastActivityServed_ = 0;
    uint32_t lastUrlServed_ = 0;
    std::string lastUrlLogged_;
};
