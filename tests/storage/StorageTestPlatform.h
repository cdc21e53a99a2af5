// A platform for the storage tests: storage files in a temporary data folder, with a fault plan that fails
// (or kills the process at) the N-th write, flush, remove or rename of the storage-file operations, and a
// report maker that keeps what Load sends.
#pragma once
#include "platform/Platform.h"
#include "storage/StorageReport.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <vector>

namespace storage_testing {

struct FaultPlan {
    enum class Action { Fail, Kill };
    int at = 0; // 1-based operation that fails; 0: none
    Action action = Action::Fail;
    int count = 0;

    // Counts one operation; true when it is to fail (a kill does not return).
    bool hit();
};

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

    // Output streams write through a small buffer, one counted operation per buffer written and per flush.
    void CreateStorageFile(const std::string& name, std::unique_ptr<std::ostream>& stream) override;
    void DeleteStorageFile(const std::string& name) override;
    void RenameStorageFile(const std::string& from, const std::string& to) override;

    FaultPlan plan;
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
