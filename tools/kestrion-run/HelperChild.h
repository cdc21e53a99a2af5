// The helper as the desktop client runs it: the segment "KestrionHelper", created here, and
// "KestrionHelper --dataPath <folder>" started as a child in its own process group (Ctrl-C stops the host only;
// the helper follows its parent when that dies). The helper is started on the first request and restarted when it
// is lost; stop() or the destructor ends it and waits for it, so no helper outlives the host. When the segment
// cannot be made again for a start, no helper is started from then on, and refusal() says why.
#pragma once
#include "helper/HelperClient.h"
#include "providers/GrabberInfo.h"

#include <boost/filesystem/path.hpp>

#include <sys/types.h>

#include <functional>
#include <string>

class HelperChild : public HelperClient {
public:
    // say prints one line of the host.
    HelperChild(boost::filesystem::path helper, boost::filesystem::path dataFolder,
                std::function<void(const std::string&)> say);
    ~HelperChild() override;

    void onHelperLost() override;
    bool isHelperAlive() override;
    bool startHelper() override;
    // False, with the refusal kept, when the segment cannot be made for a start of the helper.
    bool checkRunning() override;

    // Why the helper cannot be started (again), naming the runtime folder; empty while it can.
    const std::string& refusal() const { return refusal_; }

    // Ends the helper (SIGTERM, SIGKILL after 5 s) and waits for it.
    void stop();

    // The application the segment describes, so that the URL request asks for that one.
    core::providers::impl::GrabberInfo servedApplication();

private:
    boost::filesystem::path helper_;
    boost::filesystem::path dataFolder_;
    std::function<void(const std::string&)> say_;
    pid_t child_ = -1;
    pid_t lastChild_ = -1; // the helper that ended last, for the line about it
    std::string refusal_;
};
