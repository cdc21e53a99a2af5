// The combined delta feed as a whole: what the client asks for in full, the bounds of a reply, and its summary in
// the log.
#pragma once
#include <boost/property_tree/ptree.hpp>

#include <string>
#include <vector>

namespace Kestrion {

// The feeds that the client asks the server to send whole, in the order sent.
const std::vector<std::string>& deltaFullFeeds();

// Refuses (Exception::BadResponseError) a reply with more than kMaxReplyEntries members or feed items; nested
// lists are bounded as their items are read.
void checkDeltaBounds(const boost::property_tree::ptree& reply);

// At DEBUG: one line per feed with its items counted by action.
void LogDelta(const boost::property_tree::ptree& reply);

} // namespace Kestrion
