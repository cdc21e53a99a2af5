// RSAES-OAEP (RFC 8017, SHA-1 for the hash and MGF1, empty label) with PEM keys, over Mbed TLS. Results are
// bytes written, 0 on failure; nothing throws and nothing is logged. A missing or empty pass phrase means none.
#pragma once
#include <cstddef>

namespace Kestrion::crypt { // inside Kestrion: POSIX declares a function ::crypt

// Encrypts with a public key, or with a private key when the PEM is one (parsed without pass phrase). The
// output needs the modulus size in bytes.
std::size_t rsa_encrypt(const unsigned char* in, std::size_t inLen, unsigned char* out, std::size_t capacity,
                        const char* keyPem);
std::size_t rsa_decrypt(const unsigned char* in, std::size_t inLen, unsigned char* out, std::size_t capacity,
                        const char* privateKeyPem, const char* passphrase);
// Writes the private key as unencrypted, zero-terminated PEM; returns its length without the zero.
std::size_t rsa_export_plain_key(const char* privateKeyPem, const char* passphrase, char* out, std::size_t capacity);

} // namespace Kestrion::crypt
