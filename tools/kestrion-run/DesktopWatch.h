// Whether the run has the desktop that DISPLAY names: a line when that display cannot be opened at the start, one
// each time it goes away and each time it opens again (the desktop tries it again every few seconds), and what the
// status line shows meanwhile.
#pragma once
#include <string>

class DesktopWatch {
public:
    // The line for the start (the first look at the display); empty when it opened or DISPLAY names none.
    std::string startLine();
    // The line once the display has gone away, or has opened since the last look; empty while nothing changed.
    std::string changeLine();
    // False while a named display is not read, as the last of those lines told it: it could not be opened, or it
    // went away (so no status line shows the desktop before the line that says it opened, nor after it went away).
    bool present() const;

private:
    bool named_ = false;
    bool connected_ = false;
};
