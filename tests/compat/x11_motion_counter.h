// Counts the raw pointer motion that an X server reports to its clients, on a connection of its own (kept apart
// from the tests, whose stand-in headers do not mix with Xlib's).
#pragma once
#include <cstddef>
#include <string>

namespace testing_support {

class MotionCounter {
public:
    explicit MotionCounter(const std::string& display);
    ~MotionCounter();
    MotionCounter(const MotionCounter&) = delete;
    MotionCounter& operator=(const MotionCounter&) = delete;
    bool ok() const { return ok_; }

    // The moves reported since the last call, up to the server's answer to this one.
    size_t take();

private:
    void* display_;
    int opcode_ = 0;
    bool ok_ = false;
};

} // namespace testing_support
