// A reply of the command queue: the body (nesting guard, then parser), its command and payload as the queue reads
// them, and a "ClientMessage" payload dispatched as the messaging service does for a signed-in fetch. Values
// that do not convert throw a std::exception (the queue catches it); nothing may crash or recurse unbounded.
#include "backend/messaging/Service.h"
#include "core/HttpError.h"
#include "server/ReplyDepth.h"
#include "server/Server.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace {

// A service with handlers for the message types the client answers; nothing is connected to them.
class FuzzService : public Kestrion::Messaging::Service {
public:
    FuzzService()
    {
        handlers["request_location"];
        handlers["request_location_response"];
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzService service;
    const std::string body(reinterpret_cast<const char*>(data), size);
    const NetworkAccess::BoundedBody read = NetworkAccess::parseBoundedBody("application/json", body);
    const HttpError::ParsedBody& parsed = read.parsed;
    if (!parsed.parsed) return 0;
    try {
        boost::property_tree::ptree payload;
        const std::string command = Kestrion::Server::ReadClientCommand(parsed.tree, payload);
        if (command == "ClientMessage") {
            Kestrion::Messaging::Delivery delivery;
            delivery.userId = 42;
            delivery.clientId = "client-1";
            service.DispatchMessageW(payload, delivery);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
