// The helper as the desktop client runs it: the segment "KestrionHelper", created here, and
// "KestrionHelper --dataPath <folder>" started as a child in its own process group (Ctrl-C stops the host only;
// the helper follows its parent when that dies). The helper is started on the first request and restarted when it
// is lost; stop() or the destructor ends it and waits for it, so no helper outlives the host. When a helper cannot be
// started (the system does not run the program, it ends before it begins serving, it ends soon after its start time
// after time, or the segment cannot be made again for it), no helper is started from then on, and refusal() says
// why.
#pragma once
#include "helper/HelperClient.h"
#include "providers/GrabberInfo.h"

#include <boost/filesystem/path.hpp>

#include <sys/types.h>

#include <chrono>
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
    // False, with the refusal kept, when the helper cannot be started.
    bool checkRunning() override;

    // A helper that ends within this time of its start, after it began serving, ended soon; one that ran longer is
    // started again whatever came before.
    static constexpr std::chrono::seconds kSoonAfterStart{30};
    // The helpers in a row that ended soon after their start, after which no helper is started again.
    static constexpr int kSoonEnds = 3;

    // Why the helper cannot be started (again): the system's error, how the helper ended, or what the runtime
    // folder lacks; empty while it can.
    const std::string& refusal() const { return refusal_; }

    // Ends the helper (SIGTERM, SIGKILL after 5 s) and waits for it.
    void stop();

    // The application the segment describes, so that the URL request asks for that one.
    core::providers::impl::GrabberInfo servedApplication();

private:
    // Keeps the first cause why no helper can be started from now on.
    void refuse(const std::string& cause);
    // How a helper ended, from its wait status: "exit code 3", "signal 11 (Segmentation fault)".
    static std::string endText(int status);

    boost::filesystem::path helper_;
    boost::filesystem::path dataFolder_;
    std::function<void(const std::string&)> say_;
    pid_t child_ = -1;
    pid_t lastChild_ = -1; // the helper that ended last, for the line about it
    std::chrono::steady_clock::time_point started_; // the running helper's start
    int soonEnds_ = 0; // the helpers in a row that ended soon after their start
    std::string refusal_;
};
