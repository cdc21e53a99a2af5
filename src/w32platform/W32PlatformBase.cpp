#include "w32platform/W32PlatformBase.h"

#include "compat/win32/windows_api.h"
#include "core/Log.h"
#include "platform/win32/Info.h"
#include "providers/GrabberInfo.h"
#include "providers/UserMotionProvider.h"
#include "settings/Configuration.h"
#include "settings/SystemConfigStore.h"
#include "settings/win32/SystemConfigWinRegistryStore.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>

namespace fs = boost::filesystem;
namespace ptree = boost::property_tree;

namespace {

const char* const kProductFolder = "Kestrion";

fs::path dataFolderFor(const std::string& dataPath)
{
    fs::path folder = Info::appDataPath();
    LOG_DEBUG("Application Folder " << folder);
    folder /= kProductFolder;
    return dataPath.empty() ? folder : fs::path(dataPath);
}

// Leaves go to their dotted path below prefix; nodes with children are descended into.
void flatten(const ptree::ptree& node, const std::string& prefix, ptree::ptree& result)
{
    for (const auto& [key, child] : node) {
        std::string path = prefix + "." + key;
        if (child.empty())
            result.put(ptree::ptree::path_type(path, '.'), child.data());
        else
            flatten(child, path, result);
    }
}

} // namespace

W32PlatformBase::W32PlatformBase(const std::string& dataPath, const std::string& prefix, bool marker)
{
    fs::path dataFolder = dataFolderFor(dataPath);
    fs::path registryRoot = fs::path("HKEY_LOCAL_MACHINE/Software") / kProductFolder;
    Kestrion::Configuration::SystemConfigStore::SetInstance(
        std::make_unique<SystemConfigWinRegistryStore>(registryRoot));
    // The platform's last start-up step loads the configuration; the settings layer sits above the platform.
    Kestrion::Platform::SetConfigurationLoader(&Kestrion::Configuration::Initialize);
    // The feature logic asks the user-motion provider of the activity sources, also above the platform.
    Kestrion::Platform::SetMotionQueries({[] { return Kestrion::UserMotionProvider::Instance().isAvailable(); },
                                          [] { return Kestrion::UserMotionProvider::Instance().hasPermission(); }});
    InitializeLocal(dataFolder, prefix, marker);
}

W32PlatformBase::W32PlatformBase(const std::string& prefix, bool marker)
    : W32PlatformBase(std::string(), prefix, marker)
{}

W32PlatformBase::~W32PlatformBase() = default;

void W32PlatformBase::BackendStartup() {}

void W32PlatformBase::CaptureDesktop(Kestrion::PushScreenCallback) {}

bool W32PlatformBase::GetActiveApplication(core::providers::impl::GrabberInfo&, bool) { return false; }

bool W32PlatformBase::ProbeActiveApplication()
{
    core::providers::impl::GrabberInfo scratch;
    return GetActiveApplication(scratch, false);
}

std::string W32PlatformBase::GetOSVersion() { return Info::osVersion(); }

std::string W32PlatformBase::GetMemoryInfo() { return Info::memoryInfo(); }

ptree::ptree W32PlatformBase::GetLegacyConfig()
{
    LOG_DEBUG("Read local config" << GetDataFolder());
    ptree::ptree result;
    fs::path file = GetStoragePath("settings.json");
    boost::system::error_code ec;
    if (!fs::exists(file, ec)) return result;

    // The values (the API token among them) are never logged.
    ptree::ptree legacy;
    try {
        ptree::read_json(file.string(), legacy);
    } catch (...) {
        LOG_ERROR("Corrupted settings file. Reseting to defaults.");
        legacy = ptree::ptree();
    }
    for (const char* key : {"api_token", "email", "endpoint", "user_id"}) {
        if (auto value = legacy.get_optional<std::string>(key)) result.put(std::string("account.") + key, *value);
    }
    flatten(legacy.get_child("client", ptree::ptree()), "client", result);
    return result;
}

void W32PlatformBase::OpenStorageFile(const std::string& name, std::unique_ptr<std::istream>& stream,
                                      std::streamoff& size)
{
    Kestrion::Platform::OpenStorageFile(name, stream, size);
}

void W32PlatformBase::CreateStorageFile(const std::string& name, std::unique_ptr<std::ostream>& stream)
{
    Kestrion::Platform::CreateStorageFile(name, stream);
}

void W32PlatformBase::RenameStorageFile(const std::string& from, const std::string& to)
{
    try {
        Kestrion::Platform::RenameStorageFile(from, to);
    } catch (const fs::filesystem_error& e) {
        // The rename's own system error code (what GetLastError holds after the failed call on Windows).
        LOG_ERROR_EX(e, "Rename failed with syscode : " << e.code().value());
        throw;
    }
}

bool W32PlatformBase::IsDebuggerAttached() { return Info::isDebuggerPresent(); }

bool W32PlatformBase::SetPlatformOption(bool) { return false; }
bool W32PlatformBase::GetPlatformOption() { return false; }

bool W32PlatformBase::QueryInputActivity(bool&, bool&) { return false; }
