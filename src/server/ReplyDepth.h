// How deeply a reply body nests, measured before a recursive parser reads it: the JSON and XML readers recurse
// once per level, so a body nested deeper than kMaxReplyDepth is refused unread.
//
//   if (NetworkAccess::nestingDepth(body, true) > NetworkAccess::kMaxReplyDepth) refuse();
//   NetworkAccess::BoundedBody read = NetworkAccess::parseBoundedBody("application/xml", body);
#pragma once
#include "core/HttpError.h"

#include <limits>
#include <string>
#include <string_view>

namespace NetworkAccess {

constexpr int kMaxReplyDepth = 64;
// The depth of a text the scanner cannot follow as the parser would: it is refused like one nested too deeply.
constexpr int kUnfollowableDepth = std::numeric_limits<int>::max();

// Deepest nesting of "{" and "[" outside strings.
int jsonNestingDepth(std::string_view text);
// Deepest nesting of open elements; comments, CDATA sections, processing instructions, DOCTYPE and quoted
// attribute values are skipped as the XML reader skips them. A start or end tag outside the plain grammar
// (names of letters, digits, "_", ":", ".", "-" or non-ASCII bytes; quoted attribute values) answers
// kUnfollowableDepth.
int xmlNestingDepth(std::string_view text);
int nestingDepth(std::string_view text, bool xml);

// A body read by its media type (HttpError::ParseBody) after its depth was checked.
struct BoundedBody {
    HttpError::ParsedBody parsed; // failed when too deep
    bool tooDeep = false; // declared JSON or XML and nested deeper than kMaxReplyDepth
};
BoundedBody parseBoundedBody(const std::string& contentType, const std::string& body);

} // namespace NetworkAccess
