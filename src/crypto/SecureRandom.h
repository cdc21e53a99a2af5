// Cryptographic random bytes from a CTR-DRBG seeded by the platform's entropy source (Mbed TLS). Use these,
// not core's Random, for anything that must not be guessed (nonces, keys, IVs).
#pragma once
#include <cstddef>
#include <string>

namespace Kestrion::crypt { // inside Kestrion: POSIX declares a function ::crypt

// Writes count random bytes (at most 1024 per call) to out. The personalisation data makes this call's DRBG its
// own; more than 192 bytes of it are cut to a 192-byte window. False on failure or when count is too large.
bool random(const unsigned char* personalisation, std::size_t personalisationLength, unsigned char* out,
            std::size_t count);

// A version-4 UUID from random(): 36 lower-case characters ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
// Throws std::runtime_error when no random bytes can be had.
std::string randomUuid();

} // namespace Kestrion::crypt
