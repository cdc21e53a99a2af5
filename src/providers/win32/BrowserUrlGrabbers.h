// The per-browser URL grabbers (Internet Explorer, Edge, Firefox, Chrome) the foreground application grabber
// registers with its dispatcher.
#pragma once
#include "providers/ApplicationGrabber.h"

#include <vector>

namespace core::providers::windows {

// The process-wide per-browser grabbers, created on the first call, in the order the dispatcher tries them.
const std::vector<impl::UrlGrabber*>& browserUrlGrabbers();

} // namespace core::providers::windows
