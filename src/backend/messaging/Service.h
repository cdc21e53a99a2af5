// The messaging service: dispatches the client messages that the server delivers through the command queue to
// the handlers registered for their type, and sends messages through the server's messaging endpoint.
// One process-wide instance, created by the first Instance() call and kept until the process ends.
//
// Messages are only dispatched when they arrived over the authenticated channel: the command queue's fetch
// signed for a signed-in user (Delivery), and addressed to that user and this client when they name one.
#pragma once
#include "backend/messaging/Message.h"
#include "core/sigslot.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace Kestrion::Messaging {

// How a message reached this client.
struct Delivery {
    uint32_t userId = 0; // the signed-in user the command fetch was signed for; 0: not an authenticated fetch
    std::string clientId; // this client's id as the service knows it; empty when none was assigned

    bool authenticated() const { return userId != 0; }
};

class Service {
public:
    using ptree = boost::property_tree::ptree;
    using Signal = sigslot::signal1<const Message&, sigslot::multi_threaded_local>;

    // Bounds of an incoming message tree, checked before it is loaded.
    static constexpr std::size_t kMaxMessageDepth = 32;
    static constexpr std::size_t kMaxMessageNodes = 4096;
    static constexpr std::size_t kMaxMessageText = 256 * 1024; // keys and values together, in bytes

    // The service; the first call creates it. Called from the command queue's thread.
    static Service& Instance();

    virtual ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Loads the message and calls the handlers of its type, in connection order, on this thread. A type
    // without handler, a message over the bounds and one that did not arrive over the authenticated channel
    // are logged and dropped; a message whose values do not convert, or without "message", throws.
    void DispatchMessageW(const ptree& message, const Delivery& delivery);
    // Writes the message, stamps "message.timestamp" with the send time and transmits it; the service's id of
    // the message. Failures are thrown.
    virtual std::string SendMessageW(const Message& message);
    // Posts the tree to the server's messaging endpoint; the id the server answers.
    virtual std::string transmit(const ptree& message);

protected:
    // Registers the object as the process-wide instance.
    Service();

    // Message type -> its handlers; filled only while the implementation is constructed.
    std::map<std::string, Signal> handlers;
};

// Asks the primary client of the user for its location; the message id is dropped.
void requestLocation(Service& service, uint32_t userId);

} // namespace Kestrion::Messaging
