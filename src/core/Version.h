// Version and build globals. Each reads as a const char* to text that lives for the whole process.
#pragma once
#include <string>

namespace Kestrion {

extern const char* const BuildType; // "release"
extern const char* const BuildHash; // "9ec605bb"
extern const char* const CoreVersion; // "1.6.25-9ec605bb"
extern const char* ClientVersion; // "1.6.25-9ec605bb", or the host's name (SetClientVersion)

// The client version text as shown (log banner, analytics, crash reports). It reads as a const char*,
// like the other globals, and, called, gives the text as a std::string.
class ClientVersionTextGlobal {
public:
    operator const char*() const;
    const char* c_str() const { return *this; }
    std::string operator()() const { return c_str(); }
};
extern const ClientVersionTextGlobal ClientVersionText;

// Called by the host before the backend starts: a non-empty name becomes the client version and, followed
// by one blank, the client version text; null or empty restores "1.6.25-9ec605bb" for both.
void SetClientVersion(const char* name);

} // namespace Kestrion
