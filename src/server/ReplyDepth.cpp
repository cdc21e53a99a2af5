#include "server/ReplyDepth.h"

#include "core/JsonScan.h"

#include <algorithm>

namespace NetworkAccess {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The name characters both this scanner and the XML reader take; the reader takes more, which are refused here.
bool isNameChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == ':' ||
        u == '.' || u == '-' || u >= 0x80;
}

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix)
{
    return text.substr(at, prefix.size()) == prefix;
}

// Just past the first end marker at or after from; npos when there is none.
std::size_t past(std::string_view text, std::size_t from, std::string_view end)
{
    const auto at = text.find(end, from);
    return at == npos ? npos : at + end.size();
}

// Just past the ">" that ends a DOCTYPE whose text starts at from; "[...]" sections nest and may hold ">".
std::size_t pastDoctype(std::string_view text, std::size_t at)
{
    while (at < text.size() && text[at] != '>') {
        if (text[at++] != '[') continue;
        for (int open = 1; open > 0; ++at) {
            if (at >= text.size()) return npos;
            if (text[at] == '[') ++open;
            if (text[at] == ']') --open;
        }
    }
    return at < text.size() ? at + 1 : npos;
}

std::size_t skipName(std::string_view text, std::size_t at)
{
    while (at < text.size() && isNameChar(text[at])) ++at;
    return at;
}

std::size_t skipBlanks(std::string_view text, std::size_t at)
{
    while (at < text.size() && isBlank(text[at])) ++at;
    return at;
}

enum class Tag { Open, Closed, Unfollowable, Unfinished };

// A start tag whose name begins at at: its kind, and in at the position just past it. attributes counts its
// attributes.
Tag readStartTag(std::string_view text, std::size_t& at, std::size_t& attributes)
{
    std::size_t pos = skipName(text, at);
    if (pos == at) return pos < text.size() ? Tag::Unfollowable : Tag::Unfinished;
    for (;;) {
        pos = skipBlanks(text, pos);
        if (pos >= text.size()) return Tag::Unfinished;
        if (text[pos] == '>') {
            at = pos + 1;
            return Tag::Open;
        }
        if (text[pos] == '/') {
            if (pos + 1 >= text.size()) return Tag::Unfinished;
            if (text[pos + 1] != '>') return Tag::Unfollowable;
            at = pos + 2;
            return Tag::Closed;
        }
        const std::size_t name = pos;
        pos = skipName(text, pos);
        if (pos == name) return Tag::Unfollowable;
        pos = skipBlanks(text, pos);
        if (pos >= text.size()) return Tag::Unfinished;
        if (text[pos] != '=') return Tag::Unfollowable;
        pos = skipBlanks(text, pos + 1);
        if (pos >= text.size()) return Tag::Unfinished;
        const char quote = text[pos];
        if (quote != '"' && quote != '\'') return Tag::Unfollowable;
        pos = text.find(quote, pos + 1);
        if (pos == npos) return Tag::Unfinished;
        ++pos;
        ++attributes;
    }
}

// What the XML reader makes of a text: how deeply its elements nest, and at least how many tree nodes it makes
// (an element, its attributes and the node that holds them, a comment, a CDATA section, and each piece of text
// inside an element between two markups, blanks alone included: the reader makes a node of each and skips only
// the markup itself).
struct XmlShape {
    int depth = 0;
    std::size_t nodes = 0;
};

// The reader stops at the first error; the depth reached up to there is what counts. A text that ends inside a
// construct therefore answers the depth reached before it.
XmlShape xmlShape(std::string_view text)
{
    XmlShape shape;
    int depth = 0;
    std::size_t at = 0;
    std::size_t content = 0; // just past the last markup
    while (at != npos && (at = text.find('<', at)) != npos) {
        if (depth > 0 && at > content) ++shape.nodes;
        if (startsWith(text, at, "<!--")) {
            ++shape.nodes;
            at = past(text, at + 4, "-->");
        } else if (startsWith(text, at, "<![CDATA[")) {
            ++shape.nodes;
            at = past(text, at + 9, "]]>");
        } else if (startsWith(text, at, "<?")) {
            at = past(text, at + 2, "?>");
        } else if (startsWith(text, at, "<!DOCTYPE") && at + 9 < text.size() && isBlank(text[at + 9])) {
            at = pastDoctype(text, at + 10);
        } else if (startsWith(text, at, "<!")) {
            at = past(text, at + 2, ">");
        } else if (startsWith(text, at, "</")) {
            const std::size_t end = skipBlanks(text, skipName(text, at + 2));
            if (end >= text.size()) break;
            if (text[end] != '>' || --depth < 0) {
                shape.depth = kUnfollowableDepth;
                return shape;
            }
            at = end + 1;
        } else {
            ++at;
            std::size_t attributes = 0;
            const Tag tag = readStartTag(text, at, attributes);
            shape.nodes += 1 + attributes + (attributes > 0 ? 1 : 0);
            switch (tag) {
            case Tag::Open: shape.depth = std::max(shape.depth, ++depth); break;
            case Tag::Closed: break;
            case Tag::Unfollowable: shape.depth = kUnfollowableDepth; return shape;
            case Tag::Unfinished: return shape;
            }
        }
        content = at;
    }
    // Text after the last markup: the reader makes its node before it finds no end tag.
    if (at == npos && depth > 0 && content < text.size()) ++shape.nodes;
    return shape;
}

} // namespace

int jsonNestingDepth(std::string_view text)
{
    int depth = 0;
    int deepest = 0;
    JsonScan::OutsideStrings(text, [&](char c) {
        if (c == '{' || c == '[')
            deepest = std::max(deepest, ++depth);
        else if (c == '}' || c == ']')
            --depth;
    });
    return deepest;
}

int xmlNestingDepth(std::string_view text) { return xmlShape(text).depth; }

int nestingDepth(std::string_view text, bool xml) { return xml ? xmlNestingDepth(text) : jsonNestingDepth(text); }

std::size_t valueBound(std::string_view text, bool xml)
{
    return xml ? xmlShape(text).nodes : JsonScan::ValueBound(text);
}

std::string refusalOf(std::string_view text, bool xml)
{
    if (nestingDepth(text, xml) > kMaxReplyDepth)
        return "is nested deeper than " + std::to_string(kMaxReplyDepth) + " levels";
    if (valueBound(text, xml) > kMaxReplyValues)
        return std::string("holds more than ") + std::to_string(kMaxReplyValues) +
            (xml ? " elements, attributes, texts and comments" : " values");
    return std::string();
}

BoundedBody parseBoundedBody(const std::string& contentType, const std::string& body)
{
    BoundedBody result;
    const std::string type = HttpError::MediaType(contentType);
    if (type == "application/json" || type == "application/xml")
        result.refused = refusalOf(body, type == "application/xml");
    if (!result.refused.empty()) {
        result.parsed.failed = true;
        return result;
    }
    result.parsed = HttpError::ParseBody(contentType, body);
    return result;
}

} // namespace NetworkAccess
