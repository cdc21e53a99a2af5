// Provisioning documents from outside: the bytes as a plain JSON file (the server id file), and sealed as an
// encrypted file whose payload is read into a profile, as an installed provisioning file is.
#include "server/provision/OnPremise.h"
#include "server/provision/ProvisionFiles.h"

#include "server/ServerDeployment.h"
#include "server/jose/Jwe.h"

#include <boost/filesystem.hpp>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace {

const boost::filesystem::path& scratch()
{
    static const boost::filesystem::path file =
        boost::filesystem::temp_directory_path() / ("kestrion-fuzz-profile-" + std::to_string(getpid()));
    return file;
}

void writeFile(const std::string& content)
{
    std::ofstream(scratch().string(), std::ios::binary | std::ios::trunc) << content;
}

void readProfile(const nlohmann::json& document)
{
    try {
        (void)document.get<core::provision::onpremise::Profile>();
    } catch (const nlohmann::json::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const jose::json key = jose::load_private_key(Kestrion::ServerDeployment::ProvisioningKey(),
                                                         Kestrion::ServerDeployment::ProvisioningPassphrase());
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    writeFile(bytes);
    nlohmann::json plain;
    if (core::provision::readJsonFile(plain, scratch())) readProfile(plain);

    // libFuzzer leaves without running exit handlers: the scratch file goes after every input.
    struct RemoveScratch {
        ~RemoveScratch()
        {
            boost::system::error_code ignored;
            boost::filesystem::remove(scratch(), ignored);
        }
    } removeScratch;
    if (size == 0 || size > jose::kMaxPayloadBytes) return 0;
    const std::string sealed =
        jose::jwe_builder().alg("RSA-OAEP").enc("A256GCM").cty("text").payload(bytes).build(key).serialize();
    writeFile(sealed + "\n");
    try {
        nlohmann::json document;
        if (core::provision::readEncryptedJsonFile(document, scratch())) readProfile(document);
    } catch (const nlohmann::json::exception&) { // a payload that is not JSON
    }
    return 0;
}
