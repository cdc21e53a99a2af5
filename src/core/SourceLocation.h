// Where a call was made: the standard's std::source_location, or, with a library that lacks it (clang 14 over
// libstdc++ 12), a stand-in with the same members filled at the call site by the compiler's builtins.
#pragma once
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace Kestrion {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
public:
    constexpr SourceLocation() = default;
    // As a default argument it names the caller's place.
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                            const char* function = __builtin_FUNCTION()) noexcept
    {
        SourceLocation place;
        place.file_ = file;
        place.line_ = line;
        place.function_ = function;
        return place;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr unsigned column() const noexcept { return 0; }

private:
    const char* file_ = "";
    const char* function_ = "";
    unsigned line_ = 0;
};
#endif

} // namespace Kestrion
