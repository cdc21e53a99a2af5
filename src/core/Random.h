// Per-thread pseudo-random source: one 32-bit Mersenne Twister per thread, seeded on the thread's first
// draw from clocks, the thread's identity, a heap address and the platform's random device.
#pragma once
#include <cstddef>
#include <random>

namespace Random {

// The calling thread's engine (draw from it directly or through a standard distribution).
std::mt19937& Engine();

// Writes count random bytes from the start of the buffer; returns the position just past the last one.
unsigned char* Fill(unsigned char* buffer, std::size_t count);
char* Fill(char* buffer, std::size_t count);

} // namespace Random
