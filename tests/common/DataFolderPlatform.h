// A platform whose storage is a test's data folder and whose desktop is empty, for the tests of libraries above
// the platform that only need its storage paths and files. Header only: kestrion_testing does not link the
// platform library, the test executables that include this do.
#pragma once
#include "platform/Platform.h"

#include <boost/filesystem/path.hpp>

#include <functional>
#include <string>

namespace testing_support {

class DataFolderPlatform : public Kestrion::Platform {
public:
    explicit DataFolderPlatform(const boost::filesystem::path& dataDir, bool marker = false)
    {
        InitializeLocal(dataDir, "", marker);
    }
    void CaptureDesktop(Kestrion::PushScreenCallback) override {}
    bool GetActiveApplication(core::providers::impl::GrabberInfo&, bool) override { return false; }
    std::string GetOSVersion() override { return "Test OS"; }
    bool SetPlatformOption(bool) override { return false; }
    bool GetPlatformOption() override { return false; }
    bool QueryInputActivity(bool&, bool&) override { return false; }
};

} // namespace testing_support
