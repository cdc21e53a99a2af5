#include "crypto/AesGcm.h"

#include <mbedtls/gcm.h>

namespace Kestrion::crypt {
namespace {

unsigned keyBits(std::size_t keyLen)
{
    if (keyLen >= 32) return 256;
    if (keyLen >= 24) return 192;
    if (keyLen >= 16) return 128;
    return 0;
}

class GcmSession {
public:
    GcmSession() { mbedtls_gcm_init(&context_); }
    ~GcmSession() { mbedtls_gcm_free(&context_); }
    GcmSession(const GcmSession&) = delete;
    GcmSession& operator=(const GcmSession&) = delete;

    bool setKey(const unsigned char* key, std::size_t keyLen)
    {
        const unsigned bits = keyBits(keyLen);
        return key != nullptr && bits != 0 && mbedtls_gcm_setkey(&context_, MBEDTLS_CIPHER_ID_AES, key, bits) == 0;
    }
    mbedtls_gcm_context context_;
};

bool usable(const unsigned char* in, std::size_t inLen, const unsigned char* out, std::size_t capacity,
            const unsigned char* iv, std::size_t ivLen, const unsigned char* aad, std::size_t aadLen,
            const unsigned char* tag, std::size_t tagLen)
{
    return in != nullptr && inLen != 0 && out != nullptr && capacity >= inLen && iv != nullptr && ivLen != 0 &&
        (aad != nullptr || aadLen == 0) && tag != nullptr && tagLen >= 4 && tagLen <= 16;
}

} // namespace

std::size_t aes_gcm_encrypt(const unsigned char* in, std::size_t inLen, unsigned char* out, std::size_t capacity,
                            const unsigned char* key, std::size_t keyLen, const unsigned char* iv, std::size_t ivLen,
                            const unsigned char* aad, std::size_t aadLen, unsigned char* tag, std::size_t tagLen)
{
    if (!usable(in, inLen, out, capacity, iv, ivLen, aad, aadLen, tag, tagLen)) return 0;
    GcmSession session;
    if (!session.setKey(key, keyLen)) return 0;
    if (mbedtls_gcm_crypt_and_tag(&session.context_, MBEDTLS_GCM_ENCRYPT, inLen, iv, ivLen, aad, aadLen, in, out,
                                  tagLen, tag) != 0)
        return 0;
    return inLen;
}

std::size_t aes_gcm_decrypt(const unsigned char* in, std::size_t inLen, unsigned char* out, std::size_t capacity,
                            const unsigned char* key, std::size_t keyLen, const unsigned char* iv, std::size_t ivLen,
                            const unsigned char* aad, std::size_t aadLen, const unsigned char* tag, std::size_t tagLen)
{
    if (!usable(in, inLen, out, capacity, iv, ivLen, aad, aadLen, tag, tagLen)) return 0;
    GcmSession session;
    if (!session.setKey(key, keyLen)) return 0;
    if (mbedtls_gcm_auth_decrypt(&session.context_, inLen, iv, ivLen, aad, aadLen, tag, tagLen, in, out) != 0) return 0;
    return inLen;
}

} // namespace Kestrion::crypt
