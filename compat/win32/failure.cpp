// Switchable failures of the stand-in's calls and the reset of every area of the desktop model.
#include "compat/win32/internal/failure.h"
#include "compat/win32/desktop.h"
#include "compat/win32/internal/x11_feed.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace compat {

namespace {
// Every name that some call checks with shouldFail (gathered from the sources by the build).
constexpr std::string_view failableCalls[] = {
#include "failable_calls.inc"
};

struct Failure {
    DWORD error;
    int times;
};
struct FailureState {
    std::mutex mutex;
    std::unordered_map<std::string, Failure> failures;
    std::vector<void (*)()> resets;
};
FailureState& state()
{
    static FailureState* s = new FailureState;
    return *s;
}
} // namespace

bool shouldFail(const char* call)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.failures.empty()) return false;
    auto it = s.failures.find(call);
    if (it == s.failures.end()) return false;
    DWORD error = it->second.error;
    if (it->second.times > 0 && --it->second.times == 0) s.failures.erase(it);
    SetLastError(error);
    return true;
}

void registerReset(void (*reset)())
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.resets.push_back(reset);
}

void resetAll()
{
    std::vector<void (*)()> resets;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.failures.clear();
        resets = s.resets;
    }
    for (auto reset : resets) reset();
}

} // namespace compat

namespace compat::desktop {

void reset()
{
    // The X11 feed stops first, so that nothing it reads lands in the model after the reset.
    compat::x11::stopForReset();
    compat::resetAll();
}

void failCall(const char* call, DWORD error, int times)
{
    if (std::find(std::begin(failableCalls), std::end(failableCalls), std::string_view(call)) ==
        std::end(failableCalls))
        throw std::invalid_argument(std::string("failCall: no stand-in call checks \"") + call + "\"");
    if (times == 0) return;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.failures[call] = Failure{error, times};
}

void clearFailure(const char* call)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.failures.erase(call);
}

} // namespace compat::desktop
