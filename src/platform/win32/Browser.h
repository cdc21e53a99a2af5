// The system browser: opens a URL with the program the user chose for it.
#pragma once
#include <string>

namespace Browser {

// Only http and https URLs are handed over; false when refused or when the shell reports a failure (logged).
bool open(const std::string& url);

} // namespace Browser
