#include "core/Version.h"

namespace Kestrion {
namespace {
constexpr const char* kDefaultVersion = "1.6.25-9ec605bb";
const char* clientVersionText = kDefaultVersion;
} // namespace

const char* const BuildType = "release";
const char* const BuildHash = "9ec605bb";
const char* const CoreVersion = kDefaultVersion;
const char* ClientVersion = kDefaultVersion;
const ClientVersionTextGlobal ClientVersionText;

ClientVersionTextGlobal::operator const char*() const { return clientVersionText; }

void SetClientVersion(const char* name)
{
    static std::string version;
    static std::string versionText;
    if (name && *name) {
        version = name;
        versionText = version + " ";
    } else {
        version = kDefaultVersion;
        versionText = kDefaultVersion;
    }
    ClientVersion = version.c_str();
    clientVersionText = versionText.c_str();
}

} // namespace Kestrion
