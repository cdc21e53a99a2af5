// Nonce bytes and small helpers of the OAuth2 grant.
//
// A nonce buffer is CSPRNG bytes followed by a process-wide counter (least significant byte first), so no two
// buffers of one process are equal even if the random source repeated itself.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace OAuth2 {

using nonce_counter_t = uint32_t;

namespace Utils {

// Fills len (> 4) bytes: len - 4 from the CSPRNG, then the counter. Throws std::runtime_error when the CSPRNG
// gives nothing.
void fillNonce(unsigned char* buffer, std::size_t len);
// The counter before an atomic increment.
nonce_counter_t nextNonceCounter();
// Base64url without "=".
std::string toBase64Url(const unsigned char* data, std::size_t len);
// Core's clock as a point of the system clock.
std::chrono::system_clock::time_point now();

} // namespace Utils
} // namespace OAuth2
