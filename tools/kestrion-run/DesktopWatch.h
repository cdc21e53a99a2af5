// Whether the run has the desktop that DISPLAY names: a line when that display cannot be opened at the start, one
// when it goes away later, and what the status line shows meanwhile.
#pragma once
#include <string>

class DesktopWatch {
public:
    // The line for the start (the first look at the display); empty when it opened or DISPLAY names none.
    std::string startLine();
    // The line once the display that was there has gone away; empty before and after that once.
    std::string lostLine();
    // False while a named display is not read: it could not be opened, or it went away.
    bool present() const;

private:
    bool opened_ = false;
    bool toldLost_ = false;
};
