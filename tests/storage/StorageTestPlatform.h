// A platform for the storage tests (storage files in a temporary data folder), a fault plan over the file
// system calls, and a report maker that keeps what Load sends.
#pragma once
#include "SyscallFaults.h"
#include "platform/Platform.h"
#include "storage/StorageReport.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <vector>

namespace storage_testing {

class StorageTestPlatform : public Kestrion::Platform {
public:
    explicit StorageTestPlatform(const boost::filesystem::path& dataDir);
    ~StorageTestPlatform() override;

    void RunOnMainThread(std::function<void()> function) override { function(); }
    void CaptureDesktop(Kestrion::PushScreenCallback) override {}
    bool GetActiveApplication(core::providers::impl::GrabberInfo&, bool) override { return false; }
    std::string GetOSVersion() override { return "Test OS"; }
    bool SetPlatformOption(bool) override { return false; }
    bool GetPlatformOption() override { return false; }
    bool QueryInputActivity(bool&, bool&) override { return false; }
};

struct SentReport {
    int classification = 0;
    std::string text;
    std::vector<std::pair<std::string, std::string>> files; // display name, copied content
};

// Installs a report maker for its life; reports are kept when sent.
class ReportCapture {
public:
    ReportCapture();
    ~ReportCapture();
    std::vector<SentReport> sent;
    bool deliver = true;
};

} // namespace storage_testing
