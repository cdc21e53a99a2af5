#include "server/provision/ProvisionFiles.h"

#include "core/DataUtil.h"
#include "core/FileIO.h"
#include "core/StringUtil.h"
#include "platform/Platform.h"
#include "server/ServerDeployment.h"
#include "server/jose/Jwe.h"
#include "storage/Storage.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace core::provision {
namespace {

// The whole file, or false when it cannot be opened; a file past the bound raises.
bool readBounded(const boost::filesystem::path& path, std::string& content)
{
    const std::error_code error = Kestrion::File::ReadWholeFile(path, content, kMaxFileBytes);
    if (error == std::errc::file_too_large) throw std::length_error("provisioning file too large");
    return !error;
}

nlohmann::json provisioningKey()
{
    return jose::load_private_key(Kestrion::ServerDeployment::ProvisioningKey(),
                                  Kestrion::ServerDeployment::ProvisioningPassphrase());
}

} // namespace

bool readJsonFile(nlohmann::json& value, const boost::filesystem::path& path)
{
    std::string content;
    try {
        if (!readBounded(path, content)) return false;
    } catch (const std::length_error&) {
        return false;
    }
    // One value from the start: the stream form is not strict, so whatever follows it is not examined.
    nlohmann::json parsed;
    std::istringstream stream(content);
    try {
        stream >> parsed;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    value = std::move(parsed);
    return true;
}

bool writeJsonFile(const nlohmann::json& value, const boost::filesystem::path& path)
{
    return !Kestrion::File::ReplaceAtomically(path, value.dump());
}

bool readEncryptedJsonFile(nlohmann::json& value, const boost::filesystem::path& path)
{
    std::string content;
    if (!readBounded(path, content)) return false;
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto begin = std::find_if_not(content.begin(), content.end(), isSpace);
    const std::string word(begin, std::find_if(begin, content.end(), isSpace));

    const jose::jwe token = jose::jwe::from_compact(word, provisioningKey());
    value = nlohmann::json::parse(token.payload_text());
    return true;
}

bool writeEncryptedJsonFile(const nlohmann::json& value, const boost::filesystem::path& path)
{
    const jose::jwe token =
        jose::jwe_builder().alg("RSA-OAEP").enc("A256GCM").cty("text").payload(value.dump()).build(provisioningKey());
    return !Kestrion::File::ReplaceAtomically(path, token.serialize());
}

std::string tempFilePath() { return dataPath("Temp/" + StringUtil::WideToUtf8(Utility::UniqueName().c_str())); }

std::string dataPath(const std::string& relative)
{
    return Kestrion::Platform::Instance().GetStoragePath(relative).string();
}

std::string serverDataPath(const std::string& serverKey, const std::string& name)
{
    return dataPath(Kestrion::Storage::ServerFilePathFor(serverKey, name));
}

} // namespace core::provision
