// The values each deployment of the service sets: API hosts, their domains, the default web site, and the
// application and OpenID client credentials. The credentials are installation settings (the system
// configuration store) with built-in defaults; they are never logged.
#pragma once
#include <string>

namespace Kestrion::ServerDeployment {

constexpr const char* kProductionApiHost = "api.kestrion.com";
constexpr const char* kStagingApiHost = "api.staging.kestrion.com";
constexpr const char* kSandboxApiHost = "api.sandbox.kestrion.com";
constexpr const char* kProductionDomain = "kestrion.com";
constexpr const char* kStagingDomain = "staging.kestrion.com";
constexpr const char* kSandboxDomain = "sandbox.kestrion.com";
constexpr const char* kDevelopmentDomain = "kestrion.test";
constexpr const char* kDefaultWebUrl = "http://kestrion.com/";
// The picture of a user whose account has none.
constexpr const char* kDefaultAvatarUrl = "https://assets.kestrion.com/avatars/default.png";
constexpr int kFirstDevelopmentPort = 3000;
constexpr int kSecondDevelopmentPort = 3001;

// Setting keys.
constexpr const char* kApplicationTokenSetting = "security.api.application_token";
constexpr const char* kApplicationSecretSetting = "security.api.application_secret";
constexpr const char* kOpenIdClientIdSetting = "security.openid.client_id";
constexpr const char* kOpenIdClientSecretSetting = "security.openid.client_secret";
constexpr const char* kProvisioningKeySetting = "security.provisioning.private_key";
constexpr const char* kProvisioningPassphraseSetting = "security.provisioning.passphrase";

// The system configuration store's value of the key, else the built-in one.
std::string InstallationSetting(const char* key, const char* fallback);

std::string ApplicationToken(); // 22 base64url characters by default
std::string ApplicationSecret(); // 43 base64url characters by default
std::string OpenIdClientId();
std::string OpenIdClientSecret();
// The RSA private key (PEM, protected by the pass phrase) of provisioning files and the enterprise profile.
std::string ProvisioningKey();
std::string ProvisioningPassphrase();

} // namespace Kestrion::ServerDeployment
