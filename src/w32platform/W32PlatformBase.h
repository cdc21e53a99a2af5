// The Windows platform without activity sources: finds the data folder, installs the system configuration
// store on the registry, answers the OS, memory, debugger and legacy-settings queries, and runs main-thread
// work at once on the calling thread.
#pragma once
#include "platform/Platform.h"

#include <string>

class W32PlatformBase : public Kestrion::Platform {
public:
    // The data folder is dataPath when it is not empty, else "Kestrion" in the roaming application-data folder.
    W32PlatformBase(const std::string& dataPath, const std::string& prefix, bool marker);
    W32PlatformBase(const std::string& prefix, bool marker);
    ~W32PlatformBase() override;

    void BackendStartup() override;
    void CaptureDesktop(Kestrion::PushScreenCallback callback) override;
    bool GetActiveApplication(core::providers::impl::GrabberInfo& info, bool withUrl) override;
    std::string GetOSVersion() override;
    std::string GetMemoryInfo() override;
    // "api_token", "email", "endpoint" and "user_id" of an older installation's "settings.json" under
    // "account.", and its "client" subtree flattened to dotted paths under "client".
    boost::property_tree::ptree GetLegacyConfig() override;
    void OpenStorageFile(const std::string& name, std::unique_ptr<std::istream>& stream, std::streamoff& size) override;
    void CreateStorageFile(const std::string& name, std::unique_ptr<std::ostream>& stream) override;
    void RenameStorageFile(const std::string& from, const std::string& to) override;
    bool IsDebuggerAttached() override;
    bool SetPlatformOption(bool value) override;
    bool GetPlatformOption() override;
    bool QueryInputActivity(bool& mouse, bool& keyboard) override;

protected:
    bool ProbeActiveApplication() override;
};
