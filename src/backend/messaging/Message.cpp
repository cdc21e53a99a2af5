#include "backend/messaging/Message.h"

#include "backend/messaging/MessageArchive.h"

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

namespace Kestrion::Messaging {

using boost::serialization::make_nvp;

// One routine per record for both directions; when writing, members that hold no value are left out
// (except in the sender, which is always written whole).
template <class Archive>
void serialize(Archive& ar, ToAddress::user_t& user, const unsigned int)
{
    if constexpr (Archive::is_saving::value) {
        if (user.id != 0) ar& make_nvp("id", user.id);
        if (!user.filter.empty()) {
            const std::string text = FilterText(user.filter);
            ar& make_nvp("filter", text);
        }
        if (!user.client.empty()) ar& make_nvp("client", user.client);
    } else {
        ar& make_nvp("id", user.id);
        std::string text;
        ar& make_nvp("filter", text);
        user.filter = ParseFilter(text);
        ar& make_nvp("client", user.client);
    }
}

template <class Archive>
void serialize(Archive& ar, ToAddress& address, const unsigned int)
{
    if constexpr (Archive::is_saving::value) {
        if (address.server) ar& make_nvp("server", address.server);
        if (address.user.isSet()) ar& make_nvp("user", address.user);
        if (!address.message_id.empty()) ar& make_nvp("message_id", address.message_id);
    } else {
        ar& make_nvp("server", address.server);
        ar& make_nvp("user", address.user);
        ar& make_nvp("message_id", address.message_id);
    }
}

template <class Archive>
void serialize(Archive& ar, FromAddress::user_t& user, const unsigned int)
{
    ar& make_nvp("id", user.id);
    ar& make_nvp("client", user.client);
}

template <class Archive>
void serialize(Archive& ar, FromAddress& address, const unsigned int)
{
    ar& make_nvp("server", address.server);
    ar& make_nvp("user", address.user);
    ar& make_nvp("message_id", address.message_id);
}

template <class Archive>
void serializeMessage(Archive& ar, Message& message)
{
    if constexpr (Archive::is_saving::value) {
        if (message.to.isSet()) ar& make_nvp("to", message.to);
        if (message.from.isSet()) ar& make_nvp("from", message.from);
    } else {
        ar& make_nvp("to", message.to);
        ar& make_nvp("from", message.from);
    }
    ar& make_nvp("message.type", message.type);
}

ToAddress& ToAddress::operator=(const FromAddress& sender)
{
    *this = ToAddress();
    server = sender.server;
    user.id = sender.user.id;
    user.client = sender.user.client;
    message_id = sender.message_id;
    return *this;
}

std::string FilterText(const stdxx::enum_set<ToAddress::user_t::Filter>& filter)
{
    using Filter = ToAddress::user_t::Filter;
    std::string text;
    if (filter.contains(Filter::primary)) text += ",primary";
    if (filter.contains(Filter::recent)) text += ",recent";
    if (filter.contains(Filter::tracking)) text += ",tracking";
    return text.empty() ? text : text.substr(1);
}

stdxx::enum_set<ToAddress::user_t::Filter> ParseFilter(const std::string& text)
{
    using Filter = ToAddress::user_t::Filter;
    stdxx::enum_set<Filter> filter;
    if (text.find("primary") != std::string::npos) filter.insert(Filter::primary);
    if (text.find("recent") != std::string::npos) filter.insert(Filter::recent);
    if (text.find("tracking") != std::string::npos) filter.insert(Filter::tracking);
    return filter;
}

void Message::getPayload(ptree& out) const { out = payload_; }

void Message::setPayload(const ptree& payload) { payload_ = payload; }

void Message::save(ptree& tree) const
{
    {
        OutArchive archive(tree);
        serializeMessage(archive, const_cast<Message&>(*this));
    }
    ptree payload;
    getPayload(payload);
    tree.put_child("message", payload);
    if (!tree.get_child_optional("message.type")) tree.put("message.type", type);
}

void Message::load(const ptree& tree)
{
    {
        InArchive archive(tree);
        serializeMessage(archive, *this);
    }
    setPayload(tree.get_child("message"));
}

} // namespace Kestrion::Messaging
