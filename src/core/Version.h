// Version and build globals.
#pragma once
#include <string>

namespace Kestrion {
// The application's version text: release number, "-", build id.
const std::string& ClientVersionText();
} // namespace Kestrion
