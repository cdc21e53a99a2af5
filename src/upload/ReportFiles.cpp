#include "upload/ReportFiles.h"

#include "core/DataUtil.h"
#include "core/FileIO.h"
#include "core/Log.h"
#include "core/StringUtil.h"
#include "platform/Platform.h"

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <ctime>
#include <cctype>

namespace Kestrion {
namespace {

constexpr uint64_t kMaxSettingsBytes = 8 << 20;
constexpr int kMaxSettingsDepth = 64;

bool secretName(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* secret : {"token", "password", "secret", "key", "auth", "credential"})
        if (name.find(secret) != std::string::npos) return true;
    return false;
}

bool redact(nlohmann::json& value, int depth)
{
    if (depth > kMaxSettingsDepth) return false;
    if (value.is_object()) {
        for (auto member = value.begin(); member != value.end(); ++member) {
            if (secretName(member.key()) && !member->is_null()) {
                *member = "[redacted]";
            } else if (!redact(*member, depth + 1)) {
                return false;
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value)
            if (!redact(element, depth + 1)) return false;
    }
    return true;
}

std::string errorOf(sqlite3* db)
{
    return std::to_string(sqlite3_errcode(db)) + "/" + std::to_string(sqlite3_extended_errcode(db)) + " -> " +
        sqlite3_errmsg(db);
}

struct Database {
    sqlite3* handle = nullptr;
    ~Database() { sqlite3_close(handle); }
};

} // namespace

std::string RedactedSettings(const std::string& storageName)
{
    std::string content;
    if (File::ReadWholeFile(Platform::Instance().GetStoragePath(storageName), content, kMaxSettingsBytes)) return "";
    // The depth is checked while parsing, before anything deeper is built; a file past it is left out whole.
    bool tooDeep = false;
    const auto bounded = [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kMaxSettingsDepth) tooDeep = true;
        return !tooDeep;
    };
    nlohmann::json settings = nlohmann::json::parse(content, bounded, false);
    if (tooDeep || settings.is_discarded() || !redact(settings, 0)) return "";
    return settings.dump(2);
}

std::string copy_database(const std::string& storageName)
{
    Platform& platform = Platform::Instance();
    if (!platform.StorageFileExists(storageName)) return "";

    Database source;
    if (sqlite3_open_v2(platform.GetStoragePath(storageName).string().c_str(), &source.handle, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
        LOG_INFO("failed to open db file: " << storageName);
        return "";
    }
    sqlite3_busy_timeout(source.handle, 50000);

    const std::string copyName = "Temp/" + StringUtil::WideToUtf8(Utility::UniqueName().c_str());
    File::CreateOwnerOnlyFolder(platform.GetStoragePath("Temp"));
    Database copy;
    if (sqlite3_open_v2(platform.GetStoragePath(copyName).string().c_str(), &copy.handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        LOG_INFO("failed to create temp db file: " << copyName);
        return "";
    }
    sqlite3_backup* backup = sqlite3_backup_init(copy.handle, "main", source.handle, "main");
    if (backup == nullptr) {
        LOG_INFO("failed initialize backup: " << errorOf(copy.handle));
        platform.DeleteStorageFile(copyName);
        return "";
    }
    sqlite3_backup_step(backup, -1);
    if (sqlite3_backup_finish(backup) != SQLITE_OK) {
        LOG_INFO("failed to perform backup backup: " << errorOf(copy.handle));
        platform.DeleteStorageFile(copyName);
        return "";
    }
    return copyName;
}

} // namespace Kestrion

namespace Kestrion {

void RemoveStaleReportFiles()
{
    namespace fs = boost::filesystem;
    const fs::path temp = Platform::Instance().GetStoragePath("Temp");
    const std::time_t cutoff = std::time(nullptr) - 24 * 60 * 60;
    boost::system::error_code error;
    for (fs::directory_iterator it(temp, error), end; !error && it != end; it.increment(error)) {
        boost::system::error_code timeError;
        const std::time_t written = fs::last_write_time(it->path(), timeError);
        if (timeError || written > cutoff) continue;
        boost::system::error_code removeError;
        fs::remove_all(it->path(), removeError);
        if (removeError)
            LOG_ERROR("Unable to remove the stale " << it->path().filename().string() << ": " << removeError.message());
        else
            LOG_INFO("Removed the stale report file " << it->path().filename().string());
    }
}

} // namespace Kestrion
