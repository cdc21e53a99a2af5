// A client message: recipient, sender, type and a free-form payload, carried as a property tree. Incoming
// messages are the payload of the server command "ClientMessage"; outgoing ones are posted as JSON.
//
//   Message answer;
//   answer.to = request.from;              // addressed to the sender, naming the message it answers
//   answer.type = "request_location_response";
//   answer.setPayload(payload);
//   ptree tree;
//   answer.save(tree);                     // "to", "from" when set, "message" (payload, then "type")
#pragma once
#include "model/EnumSet.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <string>

namespace Kestrion::Messaging {

// The sender of a message; "message_id" is the id of this message as the sender knows it.
struct FromAddress {
    struct user_t {
        uint32_t id = 0;
        std::string client;
        bool isSet() const { return id != 0 || !client.empty(); }
    };

    bool server = false;
    user_t user;
    std::string message_id;

    // The message id alone does not make an address set.
    bool isSet() const { return server || user.isSet(); }
};

// The recipient of a message; "message_id" names the message that this one answers.
struct ToAddress {
    struct user_t {
        // Which of the user's clients: bit positions in the set.
        enum Filter { recent = 1, primary = 2, tracking = 4 };

        uint32_t id = 0;
        stdxx::enum_set<Filter> filter;
        std::string client;
        bool isSet() const { return id != 0 || !filter.empty() || !client.empty(); }
    };

    bool server = false;
    user_t user;
    std::string message_id;

    bool isSet() const { return server || user.isSet(); }
    // Addresses the sender: server flag, user id, client and message id; the filter stays empty.
    ToAddress& operator=(const FromAddress& sender);
    ToAddress() = default;
    ToAddress(const ToAddress&) = default;
    ToAddress& operator=(const ToAddress&) = default;
};

// The filter as written: the set flags in the order primary, recent, tracking, comma-separated.
std::string FilterText(const stdxx::enum_set<ToAddress::user_t::Filter>& filter);
// Every flag whose name occurs anywhere in the text.
stdxx::enum_set<ToAddress::user_t::Filter> ParseFilter(const std::string& text);

class Message {
public:
    using ptree = boost::property_tree::ptree;

    Message() = default;
    Message(const Message&) = default;
    Message& operator=(const Message&) = default;
    virtual ~Message() = default;

    // out becomes a copy of the payload.
    virtual void getPayload(ptree& out) const;
    virtual void setPayload(const ptree& payload);

    // Writes the message into the tree (normally empty): "to" and "from" when set, then "message" as the
    // payload followed by "type" when the payload has none of its own.
    void save(ptree& tree) const;
    // Reads "to", "from" and "message.type" (absent or "null" elements keep their defaults) and keeps the
    // whole "message" as the payload. A value that does not convert throws ptree_bad_data; a tree without
    // "message" throws ptree_bad_path.
    void load(const ptree& tree);

    ToAddress to;
    FromAddress from;
    std::string type;

private:
    template <class Archive>
    friend void serializeMessage(Archive& ar, Message& message);

    ptree payload_;
};

} // namespace Kestrion::Messaging
