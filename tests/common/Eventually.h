// Waiting, in real time and bounded, for what another thread or process does.
#pragma once
#include <chrono>
#include <functional>

namespace testing_support {

// Polls the condition every `every` until it holds; after the limit, the answer of one last call.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5),
                std::chrono::milliseconds every = std::chrono::milliseconds(5));

} // namespace testing_support
