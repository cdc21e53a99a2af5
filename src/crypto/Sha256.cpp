#include "crypto/Sha256.h"

#include <algorithm>
#include <cstring>

namespace sha256 {
namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

uint32_t loadBigEndian(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void storeBigEndian(uint32_t v, unsigned char* p)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

} // namespace

void init(State& state)
{
    static constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    state.bitLength = 0;
    std::memcpy(state.hash, kInitial, sizeof kInitial);
    std::memset(state.block, 0, sizeof state.block);
    state.blockFill = 0;
}

void transform(State& state, const unsigned char* block)
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        w[i] = loadBigEndian(block + 4 * i);
    }
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state.hash[0], b = state.hash[1], c = state.hash[2], d = state.hash[3];
    uint32_t e = state.hash[4], f = state.hash[5], g = state.hash[6], h = state.hash[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state.hash[0] += a;
    state.hash[1] += b;
    state.hash[2] += c;
    state.hash[3] += d;
    state.hash[4] += e;
    state.hash[5] += f;
    state.hash[6] += g;
    state.hash[7] += h;
}

void update(State& state, const unsigned char* data, std::size_t len)
{
    state.bitLength += uint64_t(len) * 8;
    if (state.blockFill > 0) {
        const std::size_t take = std::min(len, kBlockSize - state.blockFill);
        std::memcpy(state.block + state.blockFill, data, take);
        state.blockFill += take;
        data += take;
        len -= take;
        if (state.blockFill < kBlockSize) {
            return;
        }
        transform(state, state.block);
        state.blockFill = 0;
    }
    for (; len >= kBlockSize; data += kBlockSize, len -= kBlockSize) {
        transform(state, data);
    }
    if (len > 0) {
        std::memcpy(state.block, data, len);
        state.blockFill = len;
    }
}

void final(State& state, unsigned char* out)
{
    const uint64_t bitLength = state.bitLength;
    state.block[state.blockFill++] = 0x80;
    if (state.blockFill > kBlockSize - 8) {
        std::memset(state.block + state.blockFill, 0, kBlockSize - state.blockFill);
        transform(state, state.block);
        state.blockFill = 0;
    }
    std::memset(state.block + state.blockFill, 0, kBlockSize - 8 - state.blockFill);
    storeBigEndian(static_cast<uint32_t>(bitLength >> 32), state.block + 56);
    storeBigEndian(static_cast<uint32_t>(bitLength), state.block + 60);
    transform(state, state.block);
    for (int i = 0; i < 8; ++i) {
        storeBigEndian(state.hash[i], out + 4 * i);
    }
    std::memset(&state, 0, sizeof state);
}

void digest(const void* data, uint32_t len, unsigned char* out)
{
    State state;
    init(state);
    if (len > 0) {
        update(state, static_cast<const unsigned char*>(data), len);
    }
    final(state, out);
}

std::array<unsigned char, kDigestSize> digest(std::string_view data)
{
    State state;
    init(state);
    update(state, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::array<unsigned char, kDigestSize> out{};
    final(state, out.data());
    return out;
}

} // namespace sha256
