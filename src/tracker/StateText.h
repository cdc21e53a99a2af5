// The pieces of the tracker's own state texts (the ledger's spans, the passes of the clock): a time written as
// "%Y-%m-%dT%H:%M:%SZ" and a pass number, each read exactly or not at all.
#pragma once
#include <boost/date_time/posix_time/ptime.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Kestrion::state_text {

constexpr std::size_t TimeLength = 20; // "2026-03-02T10:00:00Z"
constexpr std::size_t MaxPassDigits = 19; // below 2^64

// Exactly "YYYY-MM-DDTHH:MM:SSZ" naming a real second; not-a-date-time otherwise.
boost::posix_time::ptime readTime(const std::string& text);
std::string timeText(const boost::posix_time::ptime& t);
// Digits only, at most MaxPassDigits of them; false otherwise.
bool readPass(const std::string& text, uint64_t& pass);

} // namespace Kestrion::state_text
