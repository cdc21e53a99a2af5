// How deeply a reply body nests and how many values it holds, measured before a parser reads it: the JSON and XML
// readers recurse once per level and make a tree node of a few hundred bytes for every value, so a body nested
// deeper than kMaxReplyDepth or holding more than kMaxReplyValues is refused unread.
//
//   if (std::string why = NetworkAccess::refusalOf(body, true); !why.empty()) refuse("the reply " + why);
//   NetworkAccess::BoundedBody read = NetworkAccess::parseBoundedBody("application/xml", body);
#pragma once
#include "core/HttpError.h"

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace NetworkAccess {

constexpr int kMaxReplyDepth = 64;
// The largest real reply, the delta feed or task list of an organization with ten thousand tasks and their
// attributes, holds about 150000 values; a reply of this many costs about 75 MB as a tree.
constexpr std::size_t kMaxReplyValues = 250000;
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
// At least the number of tree nodes the reader makes of the text: JSON values and members; XML elements, their
// attributes (and the node holding them), comments, CDATA sections and the pieces of text between markups.
std::size_t valueBound(std::string_view text, bool xml);
// Why the text is not to be parsed, as what "the reply" is or does ("is nested deeper than 64 levels", "holds
// more than 250000 values"); empty when it may be.
std::string refusalOf(std::string_view text, bool xml);

// A body read by its media type (HttpError::ParseBody) after its depth and values were checked.
struct BoundedBody {
    HttpError::ParsedBody parsed; // failed when refused
    std::string refused; // declared JSON or XML and refused unread: refusalOf's reason; empty otherwise
};
BoundedBody parseBoundedBody(const std::string& contentType, const std::string& body);

} // namespace NetworkAccess
