// The analytics messages and their builders, and the filter that decides from the server's analytics
// configuration whether a message goes out.
//
//   TrackMessageBuilder(client).event("ClientApp_Login").property("module", "Backend").send();
#pragma once
#include "upload/SegmentAnalytics.h"

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <string>

namespace Kestrion::SegmentAnalytics {

using ptree = boost::property_tree::ptree;

template <class Derived, class Value>
class BaseBuilder {
public:
    virtual ~BaseBuilder() = default;
    template <class T>
    Derived& set(const std::string& key, const T& value)
    {
        tree().put(key, value);
        return static_cast<Derived&>(*this);
    }
    Derived& set(const std::string& key, const ptree& value)
    {
        tree().put_child(key, value);
        return static_cast<Derived&>(*this);
    }
    const Value& get() const { return value_; }

protected:
    virtual ptree& tree() = 0;
    Value value_;
};

template <class Derived>
class MessageBuilder : public BaseBuilder<Derived, Message> {
public:
    // Passes a copy to the client; the builder keeps its message.
    void send()
    {
        Message copy = this->value_;
        client_.send(copy);
    }

protected:
    MessageBuilder(Client& client, MessageType type) : client_(client)
    {
        this->value_.type = type;
        this->value_.tree.put_child("context", client.context());
    }
    ptree& tree() override { return this->value_.tree; }
    Client& client_;
};

class IdentifyMessageBuilder : public MessageBuilder<IdentifyMessageBuilder> {
public:
    explicit IdentifyMessageBuilder(Client& client) : MessageBuilder(client, MessageType::identify) {}
    IdentifyMessageBuilder& context(const ptree& value) { return set("context", value); }
};

// Track and screen messages start with the client's ids and default properties.
template <class Derived>
class EventMessageBuilder : public MessageBuilder<Derived> {
public:
    Derived& userId(const std::string& id) { return this->set("userId", id); }
    Derived& anonymousId(const std::string& id) { return this->set("anonymousId", id); }
    Derived& context(const ptree& value) { return this->set("context", value); }
    Derived& properties(const ptree& value) { return this->set("properties", value); }

protected:
    EventMessageBuilder(Client& client, MessageType type) : MessageBuilder<Derived>(client, type)
    {
        const std::string user = client.userId();
        const std::string anonymous = client.anonymousId();
        if (!user.empty()) this->value_.tree.put("userId", user);
        if (!anonymous.empty()) this->value_.tree.put("anonymousId", anonymous);
        ptree defaults;
        if (client.defaultProperties(defaults)) this->value_.tree.put_child("properties", defaults);
    }
};

class TrackMessageBuilder : public EventMessageBuilder<TrackMessageBuilder> {
public:
    explicit TrackMessageBuilder(Client& client) : EventMessageBuilder(client, MessageType::track) {}
    TrackMessageBuilder& event(const std::string& name) { return set("event", name); }
    template <class T>
    TrackMessageBuilder& property(const std::string& key, const T& value)
    {
        return set("properties." + key, value);
    }
};

class ScreenMessageBuilder : public EventMessageBuilder<ScreenMessageBuilder> {
public:
    explicit ScreenMessageBuilder(Client& client) : EventMessageBuilder(client, MessageType::screen) {}
};

class PropertyBuilder : public BaseBuilder<PropertyBuilder, ptree> {
public:
    explicit PropertyBuilder(Client& client) : client_(client) { client.defaultProperties(value_); }

protected:
    ptree& tree() override { return value_; }
    Client& client_;
};

class ContextBuilder : public BaseBuilder<ContextBuilder, ptree> {
protected:
    ptree& tree() override { return value_; }
};

// Looks the key up at "segment.<type>.items.<item>.<key>" (with an item), "segment.<type>.default.<key>",
// "segment.default.<key>"; the first path that yields a value wins (a text that is not a boolean yields none).
boost::optional<bool> lookupSetting(const ptree& settings, const std::string& type, const std::string& item,
                                    const std::string& key);
boost::optional<ptree> lookupSettingTree(const ptree& settings, const std::string& type, const std::string& item,
                                         const std::string& key);
// True when "enabled" is true for the message; adds the configured "integrations" to it then.
bool applySettings(const ptree& settings, Message& message);

} // namespace Kestrion::SegmentAnalytics
