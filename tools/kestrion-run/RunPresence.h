// A run's presence in its runtime folder: the named event "KestrionRun", held while the run lives (the kernel lets
// go of it when the run dies), so a second start there learns at once of a live run, and tells it from the helper
// of a run that ended without a stop, which holds the segment alone for a moment.
#pragma once
#include "platform/win32/ScopedHolders.h"

#include <string>

class RunPresence {
public:
    // Takes the presence for this run; false with the refusal (naming the runtime folder) when another run holds
    // it or it cannot be made.
    bool take(std::string& refusal);

private:
    win32::ScopedHandle event_;
};
