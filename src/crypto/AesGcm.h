// AES-GCM (NIST SP 800-38D) over Mbed TLS. The key length selects AES-256 for 32 bytes or more (first 32 used),
// AES-192 for 24-31, AES-128 for 16-23; shorter keys fail. The output needs inLen bytes. Results are inLen on
// success, 0 on failure (an empty input counts as failure); nothing throws.
#pragma once
#include <cstddef>

namespace Kestrion::crypt { // inside Kestrion: POSIX declares a function ::crypt

// Encrypts and writes tagLen bytes of authentication tag.
std::size_t aes_gcm_encrypt(const unsigned char* in, std::size_t inLen, unsigned char* out, std::size_t capacity,
                            const unsigned char* key, std::size_t keyLen, const unsigned char* iv, std::size_t ivLen,
                            const unsigned char* aad, std::size_t aadLen, unsigned char* tag, std::size_t tagLen);
// Decrypts when the tag verifies; otherwise 0 and the output is cleared.
std::size_t aes_gcm_decrypt(const unsigned char* in, std::size_t inLen, unsigned char* out, std::size_t capacity,
                            const unsigned char* key, std::size_t keyLen, const unsigned char* iv, std::size_t ivLen,
                            const unsigned char* aad, std::size_t aadLen, const unsigned char* tag, std::size_t tagLen);

} // namespace Kestrion::crypt
