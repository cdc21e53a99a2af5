// SHA-256 (FIPS 180-4). Only digest() is meant for callers; the block functions are exposed for the tests.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sha256 {

constexpr std::size_t kDigestSize = 32;
constexpr std::size_t kBlockSize = 64;

// Writes the 32-byte digest of len bytes of data to out.
void digest(const void* data, uint32_t len, unsigned char* out);
// The digest of a whole text.
std::array<unsigned char, kDigestSize> digest(std::string_view data);

struct State {
    uint64_t bitLength;
    uint32_t hash[8];
    unsigned char block[kBlockSize];
    std::size_t blockFill;
};

void init(State& state);
// Buffers input in 64-byte blocks; whole blocks are hashed straight from the input when nothing is buffered.
void update(State& state, const unsigned char* data, std::size_t len);
// Pads with 0x80, zeros and the big-endian 64-bit bit length, and writes the digest.
void final(State& state, unsigned char* out);
// One 64-byte block.
void transform(State& state, const unsigned char* block);

} // namespace sha256
