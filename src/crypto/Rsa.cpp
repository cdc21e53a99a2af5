#include "crypto/Rsa.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>

#include <cstring>

namespace Kestrion::crypt {
namespace {

// Fixed 14-character personalisation of the DRBG behind OAEP padding and private-key blinding.
constexpr char kPersonalisation[] = "kestrion-rsa-1";
static_assert(sizeof kPersonalisation - 1 == 14);

class RsaSession {
public:
    RsaSession()
    {
        mbedtls_pk_init(&pk_);
        mbedtls_entropy_init(&entropy_);
        mbedtls_ctr_drbg_init(&drbg_);
        seeded_ = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_,
                                        reinterpret_cast<const unsigned char*>(kPersonalisation),
                                        sizeof kPersonalisation - 1) == 0;
    }
    ~RsaSession()
    {
        mbedtls_ctr_drbg_free(&drbg_);
        mbedtls_entropy_free(&entropy_);
        mbedtls_pk_free(&pk_);
    }
    RsaSession(const RsaSession&) = delete;
    RsaSession& operator=(const RsaSession&) = delete;

    bool seeded() const { return seeded_; }

    bool parsePublicOrPrivate(const char* pem)
    {
        if (pem == nullptr) return false;
        const auto* text = reinterpret_cast<const unsigned char*>(pem);
        const std::size_t length = std::strlen(pem) + 1; // the PEM parser counts the terminating zero
        if (mbedtls_pk_parse_public_key(&pk_, text, length) == 0) return true;
        mbedtls_pk_free(&pk_);
        mbedtls_pk_init(&pk_);
        return mbedtls_pk_parse_key(&pk_, text, length, nullptr, 0) == 0;
    }

    bool parsePrivate(const char* pem, const char* passphrase)
    {
        if (pem == nullptr) return false;
        const std::size_t passLength = passphrase ? std::strlen(passphrase) : 0;
        return mbedtls_pk_parse_key(&pk_, reinterpret_cast<const unsigned char*>(pem), std::strlen(pem) + 1,
                                    passLength ? reinterpret_cast<const unsigned char*>(passphrase) : nullptr,
                                    passLength) == 0;
    }

    // A key that is not RSA is refused (0), not asserted: it can come from a file.
    bool useOaep()
    {
        if (mbedtls_pk_get_type(&pk_) != MBEDTLS_PK_RSA) return false;
        mbedtls_rsa_set_padding(mbedtls_pk_rsa(pk_), MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA1);
        return true;
    }

    mbedtls_pk_context pk_;
    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context drbg_;

private:
    bool seeded_ = false;
};

} // namespace

std::size_t rsa_encrypt(const unsigned char* in, std::size_t inLen, unsigned char* out, std::size_t capacity,
                        const char* keyPem)
{
    if (in == nullptr || out == nullptr || inLen == 0) return 0;
    RsaSession session;
    if (!session.seeded() || !session.parsePublicOrPrivate(keyPem) || !session.useOaep()) return 0;
    std::size_t written = 0;
    if (mbedtls_pk_encrypt(&session.pk_, in, inLen, out, &written, capacity, mbedtls_ctr_drbg_random, &session.drbg_) !=
        0)
        return 0;
    return written;
}

std::size_t rsa_decrypt(const unsigned char* in, std::size_t inLen, unsigned char* out, std::size_t capacity,
                        const char* privateKeyPem, const char* passphrase)
{
    if (in == nullptr || out == nullptr || inLen == 0) return 0;
    RsaSession session;
    if (!session.seeded() || !session.parsePrivate(privateKeyPem, passphrase) || !session.useOaep()) return 0;
    std::size_t written = 0;
    if (mbedtls_pk_decrypt(&session.pk_, in, inLen, out, &written, capacity, mbedtls_ctr_drbg_random, &session.drbg_) !=
        0)
        return 0;
    return written;
}

std::size_t rsa_export_plain_key(const char* privateKeyPem, const char* passphrase, char* out, std::size_t capacity)
{
    if (out == nullptr || capacity == 0) return 0;
    RsaSession session;
    if (!session.seeded() || !session.parsePrivate(privateKeyPem, passphrase)) return 0;
    if (mbedtls_pk_write_key_pem(&session.pk_, reinterpret_cast<unsigned char*>(out), capacity) != 0) return 0;
    return std::strlen(out);
}

} // namespace Kestrion::crypt
