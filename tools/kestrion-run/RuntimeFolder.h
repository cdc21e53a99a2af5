// The folder of the runtime objects (the helper's segment and events) as a run takes it, before anything starts:
// KESTRION_COMPAT_ROOT's run/, else "kestrion" in XDG_RUNTIME_DIR, each made when missing and judged with the
// folders above it; the temporary folder's otherwise, which the stand-in makes or replaces by a private one itself.
#pragma once
#include <string>

// The folder the runtime objects go to.
std::string runtimeFolder();

// Why the runtime folder cannot be used, naming it; empty when it can (it exists now, unless it is the temporary
// folder's).
std::string runtimeFolderRefusal();

// Why a runtime object ("the helper's segment KestrionHelper") could not be made, given its own reason: the runtime
// folder's refusal, else that reason, naming the folder.
std::string runtimeObjectRefusal(const std::string& object, const std::string& reason);
