// AES-CBC with PKCS#7 padding over caller-owned buffers (Mbed TLS cipher layer). The key length selects the
// variant: 16-23 bytes AES-128 (first 16 used), 24-31 AES-192 (first 24), 32-39 AES-256 (first 32); other
// lengths are refused. The IV is always 16 bytes. Results are bytes written, 0 on failure; nothing throws.
#pragma once
#include <mbedtls/cipher.h>

#include <cstddef>

namespace aes {

constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kIvSize = 16;

// The output needs cbcEncryptedSize(inLen, keyLen) bytes; a smaller capacity is refused.
std::size_t cbcEncrypt(const unsigned char* in, std::size_t inLen, unsigned char* out, std::size_t capacity,
                       const unsigned char* key, std::size_t keyLen, const unsigned char* iv);
// n + 16 - (n mod 16): a whole block of padding is added when n is a multiple of 16.
std::size_t cbcEncryptedSize(std::size_t n, std::size_t keyLen);

// Returns the plaintext length; 0 for a wrong key or damaged input (bad padding), an input that is not a
// whole number of blocks, or a capacity below inLen.
std::size_t cbcDecrypt(const unsigned char* in, std::size_t inLen, unsigned char* out, std::size_t capacity,
                       const unsigned char* key, std::size_t keyLen, const unsigned char* iv);
// The input length (the upper bound of the plaintext).
std::size_t cbcDecryptedSize(std::size_t n, std::size_t keyLen);

// AES-128/192/256-CBC for the key length in bytes, MBEDTLS_CIPHER_NONE when no variant fits.
mbedtls_cipher_type_t cipherType(std::size_t keyLen);

} // namespace aes
