// The calling thread as the operating system knows it: its id and its description for debuggers.
#pragma once
#include <cstdint>
#include <string>

namespace SystemThread {
uint32_t Id();
// Hands the UTF-8 name to SetThreadDescription when the system has it (looked up once per process).
void Describe(const std::string& name);
} // namespace SystemThread
