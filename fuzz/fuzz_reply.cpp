// Reply bodies from any server the transport talks to: the first byte picks JSON or XML and a success or an error
// status, the rest is the body. It takes the transport's path: parseBoundedBody (the depth and value guard, then the
// parser), and for an error status the exception class the status and body decide. Nothing may recurse past the
// guard, crash or leak.
#include "core/Exception.h"
#include "core/HttpError.h"
#include "server/ReplyDepth.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const bool xml = (data[0] & 1) != 0;
    const bool success = (data[0] & 2) != 0;
    const std::string contentType = xml ? "application/xml; charset=utf-8" : "application/json";
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    const NetworkAccess::BoundedBody read = NetworkAccess::parseBoundedBody(contentType, body);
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
