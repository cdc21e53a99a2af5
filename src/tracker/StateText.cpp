#include "tracker/StateText.h"

#include "core/TimeUtil.h"

#include <cctype>

namespace Kestrion::state_text {

boost::posix_time::ptime readTime(const std::string& text)
{
    if (text.size() != TimeLength || text.back() != 'Z') return boost::posix_time::ptime();
    for (std::size_t i = 0; i + 1 < TimeLength; ++i) {
        const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
        const char expected = i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '-';
        if (separator ? text[i] != expected : !std::isdigit(static_cast<unsigned char>(text[i])))
            return boost::posix_time::ptime();
    }
    return Utility::ParseRFC3339(text);
}

std::string timeText(const boost::posix_time::ptime& t) { return Utility::FormatRFC3339(t, false); }

bool readPass(const std::string& text, uint64_t& pass)
{
    if (text.empty() || text.size() > MaxPassDigits) return false;
    pass = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        pass = pass * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

} // namespace Kestrion::state_text
