#include "crypto/SecureRandom.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace Kestrion::crypt {
namespace {

constexpr std::size_t kMaxPersonalisation = 192;

class Drbg {
public:
    Drbg()
    {
        mbedtls_entropy_init(&entropy_);
        mbedtls_ctr_drbg_init(&drbg_);
    }
    ~Drbg()
    {
        mbedtls_ctr_drbg_free(&drbg_);
        mbedtls_entropy_free(&entropy_);
    }
    Drbg(const Drbg&) = delete;
    Drbg& operator=(const Drbg&) = delete;

    bool seed(const unsigned char* personalisation, std::size_t length)
    {
        return mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, personalisation, length) == 0;
    }
    bool generate(unsigned char* out, std::size_t count) { return mbedtls_ctr_drbg_random(&drbg_, out, count) == 0; }

private:
    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context drbg_;
};

} // namespace

bool random(const unsigned char* personalisation, std::size_t personalisationLength, unsigned char* out,
            std::size_t count)
{
    if (out == nullptr || count > MBEDTLS_CTR_DRBG_MAX_REQUEST) return false;
    if (personalisation == nullptr) personalisationLength = 0;
    const unsigned char* window = personalisation;
    std::size_t windowLength = personalisationLength;
    if (personalisationLength > kMaxPersonalisation) {
        // The window never reaches the last byte (offset < length - 192).
        const std::size_t offset =
            static_cast<std::size_t>(std::rand()) % (personalisationLength - kMaxPersonalisation);
        assert(personalisation + offset + kMaxPersonalisation < personalisation + personalisationLength);
        window = personalisation + offset;
        windowLength = kMaxPersonalisation;
    }
    Drbg drbg;
    return drbg.seed(window, windowLength) && drbg.generate(out, count);
}

std::string randomUuid()
{
    unsigned char bytes[16];
    static const unsigned char personal[] = "kestrion-uuid";
    if (!random(personal, sizeof personal - 1, bytes, sizeof bytes))
        throw std::runtime_error("no random bytes for a UUID");
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string(text, 36);
}

} // namespace Kestrion::crypt
