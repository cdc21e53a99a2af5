#include "server/ServerDeployment.h"

#include "settings/SystemConfigStore.h"

namespace Kestrion::ServerDeployment {
namespace {

std::string setting(const char* key, const char* fallback) {
    auto& store = Configuration::SystemConfigStore::Instance();
    if (store.HasValue(key)) return store.GetValue(key).value;
    return fallback;
}

} // namespace

std::string ApplicationToken() { return setting(kApplicationTokenSetting, "kR7vQ2xN9pLm4TzW8sYb1A"); }
std::string ApplicationSecret() {
    return setting(kApplicationSecretSetting, "h3Jq9XvT2mLp8RzW5nYc7BfK1dGs4QaE6uVo0iNx_Zk");
}
std::string OpenIdClientId() { return setting(kOpenIdClientIdSetting, "kestrion-desktop"); }
std::string OpenIdClientSecret() { return setting(kOpenIdClientSecretSetting, "Wm4zQp7Lx2Vb9Nc5Rt8Ys3Kd6Hf1Ga0J"); }

} // namespace Kestrion::ServerDeployment
