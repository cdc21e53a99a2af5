// Compact JWE text from outside: parse it and, when it parses, open it with the provisioning key. Every error
// must be one of the documented exceptions; nothing may read or write out of bounds.
#include "server/ServerDeployment.h"
#include "server/jose/Jwe.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const jose::json key = jose::load_private_key(Kestrion::ServerDeployment::ProvisioningKey(),
                                                         Kestrion::ServerDeployment::ProvisioningPassphrase());
    const std::string text(reinterpret_cast<const char*>(data), size);
    jose::jwe token;
    try {
        token.parse(text);
    } catch (const std::invalid_argument&) {
        return 0;
    } catch (const jose::error::invalid_json&) {
        return 0;
    } catch (const jose::json::type_error&) {
        return 0;
    }
    (void)token.serialize();
    try {
        jose::jwe::from_compact(text, key);
    } catch (const std::runtime_error&) { // decryption failed
    } catch (const jose::error::claim_not_present&) { // no "enc"
    } catch (const jose::json::type_error&) { // "enc" not a text
    }
    return 0;
}
