// The folder of the runtime objects (the helper's segment and events) as a run takes it, before anything starts:
// KESTRION_COMPAT_ROOT's folder, else "kestrion" in XDG_RUNTIME_DIR, each made when missing; the temporary folder's
// otherwise, which the stand-in makes or replaces by a private one itself.
#pragma once
#include <string>

// Why the runtime folder cannot be used, naming it; empty when it can (it exists now, unless it is the temporary
// folder's).
std::string runtimeFolderRefusal();
