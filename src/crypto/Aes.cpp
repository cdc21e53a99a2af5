#include "crypto/Aes.h"

namespace aes {
namespace {

// One private cipher context per call, freed (and wiped by Mbed TLS) on every return path.
class CbcSession {
public:
    CbcSession() { mbedtls_cipher_init(&context_); }
    ~CbcSession() { mbedtls_cipher_free(&context_); }
    CbcSession(const CbcSession&) = delete;
    CbcSession& operator=(const CbcSession&) = delete;

    bool setup(const unsigned char* key, std::size_t keyLen, const unsigned char* iv, mbedtls_operation_t op)
    {
        const mbedtls_cipher_info_t* info = mbedtls_cipher_info_from_type(cipherType(keyLen));
        if (info == nullptr || key == nullptr || iv == nullptr) {
            return false;
        }
        return mbedtls_cipher_setup(&context_, info) == 0 &&
            mbedtls_cipher_setkey(&context_, key, static_cast<int>(info->key_bitlen), op) == 0 &&
            mbedtls_cipher_set_padding_mode(&context_, MBEDTLS_PADDING_PKCS7) == 0 &&
            mbedtls_cipher_set_iv(&context_, iv, kIvSize) == 0 && mbedtls_cipher_reset(&context_) == 0;
    }

    std::size_t run(const unsigned char* in, std::size_t inLen, unsigned char* out)
    {
        std::size_t updated = 0;
        if (mbedtls_cipher_update(&context_, in, inLen, out, &updated) != 0) {
            return 0;
        }
        std::size_t finished = 0;
        if (mbedtls_cipher_finish(&context_, out + updated, &finished) != 0) {
            return 0;
        }
        return updated + finished;
    }

private:
    mbedtls_cipher_context_t context_;
};

} // namespace

mbedtls_cipher_type_t cipherType(std::size_t keyLen)
{
    switch (keyLen * 8 / 64 * 64) {
    case 128: return MBEDTLS_CIPHER_AES_128_CBC;
    case 192: return MBEDTLS_CIPHER_AES_192_CBC;
    case 256: return MBEDTLS_CIPHER_AES_256_CBC;
    default: return MBEDTLS_CIPHER_NONE;
    }
}

std::size_t cbcEncryptedSize(std::size_t n, std::size_t /*keyLen*/) { return n + kBlockSize - n % kBlockSize; }

std::size_t cbcDecryptedSize(std::size_t n, std::size_t /*keyLen*/) { return n; }

std::size_t cbcEncrypt(const unsigned char* in, std::size_t inLen, unsigned char* out, std::size_t capacity,
                       const unsigned char* key, std::size_t keyLen, const unsigned char* iv)
{
    if (out == nullptr || (in == nullptr && inLen != 0) || capacity < cbcEncryptedSize(inLen, keyLen)) {
        return 0;
    }
    CbcSession session;
    if (!session.setup(key, keyLen, iv, MBEDTLS_ENCRYPT)) {
        return 0;
    }
    return session.run(in, inLen, out);
}

std::size_t cbcDecrypt(const unsigned char* in, std::size_t inLen, unsigned char* out, std::size_t capacity,
                       const unsigned char* key, std::size_t keyLen, const unsigned char* iv)
{
    if (in == nullptr || out == nullptr || inLen == 0 || capacity < inLen) {
        return 0;
    }
    CbcSession session;
    if (!session.setup(key, keyLen, iv, MBEDTLS_DECRYPT)) {
        return 0;
    }
    return session.run(in, inLen, out);
}

} // namespace aes
