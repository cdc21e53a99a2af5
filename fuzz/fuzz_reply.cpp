// Reply bodies from any server the transport talks to: the first byte picks JSON or XML and a success or an error
// status, the rest is the body. It takes the transport's path: parseBoundedBody (the depth and value guard, then the
// parser), and for an error status the exception class the status and body decide. Nothing may recurse past the
// guard, crash or leak, and the guard counts at least the nodes the XML reader builds of a body it lets through.
#include "core/Exception.h"
#include "core/HttpError.h"
#include "server/ReplyDepth.h"

#include <boost/property_tree/detail/rapidxml.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace rapidxml = boost::property_tree::detail::rapidxml;

std::size_t nodesBelow(const rapidxml::xml_node<char>& node)
{
    std::size_t count = 0;
    for (const auto* attribute = node.first_attribute(); attribute; attribute = attribute->next_attribute()) ++count;
    for (const auto* child = node.first_node(); child; child = child->next_sibling()) count += 1 + nodesBelow(*child);
    return count;
}

// The nodes and attributes the property tree's XML reader builds of the body, with the flags it parses with
// (comments kept); 0 when it refuses the body.
std::size_t readerNodes(const std::string& body)
{
    std::vector<char> text(body.begin(), body.end());
    text.push_back('\0');
    rapidxml::xml_document<char> document;
    try {
        document.parse<rapidxml::parse_comment_nodes>(text.data());
    } catch (const rapidxml::parse_error&) {
        return 0;
    }
    return nodesBelow(document);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const bool xml = (data[0] & 1) != 0;
    const bool success = (data[0] & 2) != 0;
    const std::string contentType = xml ? "application/xml; charset=utf-8" : "application/json";
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    const NetworkAccess::BoundedBody read = NetworkAccess::parseBoundedBody(contentType, body);
    if (xml && read.refused.empty() && readerNodes(body) > NetworkAccess::valueBound(body, true)) __builtin_trap();
    if (success) return 0;
    HttpError::Response reply;
    reply.url = "https://api.example.test/api/v1/thing";
    reply.status = 400u + (data[0] >> 2) % 120u;
    // Refused unread: the transport keeps the body as text only.
    reply.contentType = read.refused.empty() ? contentType : std::string();
    reply.body = body;
    try {
        HttpError::ThrowForStatus(reply);
    } catch (const Exception::Base&) {
    }
    return 0;
}
