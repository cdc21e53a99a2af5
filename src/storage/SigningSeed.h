// The seed of the signed record files: the installation setting "security.archive_signing.seed" of the system
// configuration store (a 36-character UUID text), else our built-in value. Never logged.
#pragma once
#include <string>

namespace Kestrion {

// A fresh copy on every call. A setting that is not a UUID text is ignored, with an error line naming the key.
std::string ArchiveSigningSeed();

} // namespace Kestrion
