// The client message as a property tree, both ways: what is written for which address, the filter text, the
// payload's own members, and the values that refuse to load.
#include "backend/messaging/Message.h"

#include "backend/messaging/MessageJson.h"

#include <boost/property_tree/exceptions.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

using boost::property_tree::ptree;
using namespace Kestrion::Messaging;
using Filter = ToAddress::user_t::Filter;

namespace {

using messaging_testing::compact;
using messaging_testing::json;

std::string saved(const Message& message)
{
    ptree tree;
    message.save(tree);
    return compact(tree);
}

TEST(MessageFormat, WritesTheAddressesThatAreSetAndThePayloadWithItsType)
{
    struct Case {
        const char* name;
        std::function<void(Message&)> build;
        const char* expected;
    };
    const Case cases[] = {
        {"type only", [](Message&) {}, R"({"message":{"type":"t"}})"},
        {"a recipient with only a message id is not set", [](Message& m) { m.to.message_id = "m1"; },
         R"({"message":{"type":"t"}})"},
        {"a sender is written whole once set", [](Message& m) { m.from.user.id = 5; },
         R"({"from":{"server":"false","user":{"id":"5","client":""},"message_id":""},"message":{"type":"t"}})"},
        {"a filter alone makes the recipient user", [](Message& m) { m.to.user.filter = {Filter::primary}; },
         R"({"to":{"user":{"filter":"primary"}},"message":{"type":"t"}})"},
        {"every recipient member",
         [](Message& m) {
             m.to.server = true;
             m.to.user.id = 3;
             m.to.user.filter = {Filter::tracking, Filter::recent, Filter::primary};
             m.to.user.client = "c";
             m.to.message_id = "m";
         },
         R"({"to":{"server":"true","user":{"id":"3","filter":"primary,recent,tracking","client":"c"},)"
         R"("message_id":"m"},"message":{"type":"t"}})"},
        {"the type follows the payload's members", [](Message& m) { m.setPayload(json(R"({"status":"s"})")); },
         R"({"message":{"status":"s","type":"t"}})"},
        {"a payload's own type wins", [](Message& m) { m.setPayload(json(R"({"type":"own","status":"s"})")); },
         R"({"message":{"type":"own","status":"s"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message message;
        message.type = "t";
        c.build(message);
        EXPECT_EQ(saved(message), c.expected);
    }
}

TEST(MessageFormat, ReadsAnIncomingMessageAndWritesItBackInItsOwnForm)
{
    Message message;
    message.load(json(R"({"to":{"server":"false","user":{"id":"12","filter":"tracking,primary","client":"me"}},)"
                      R"("from":{"server":"1","user":{"id":"7","client":"c7"},"message_id":"r1"},)"
                      R"("message":{"type":"request_location","timestamp":"2026-01-02T03:04:05Z"}})"));
    EXPECT_FALSE(message.to.server);
    EXPECT_EQ(message.to.user.id, 12u);
    EXPECT_TRUE(message.to.user.filter == (stdxx::enum_set<Filter>{Filter::primary, Filter::tracking}));
    EXPECT_EQ(message.to.user.client, "me");
    EXPECT_TRUE(message.from.server);
    EXPECT_EQ(message.from.user.id, 7u);
    EXPECT_EQ(message.from.user.client, "c7");
    EXPECT_EQ(message.from.message_id, "r1");
    EXPECT_EQ(message.type, "request_location");
    ptree payload;
    message.getPayload(payload);
    EXPECT_EQ(compact(payload), R"({"type":"request_location","timestamp":"2026-01-02T03:04:05Z"})");

    EXPECT_EQ(saved(message), R"({"to":{"user":{"id":"12","filter":"primary,tracking","client":"me"}},)"
                              R"("from":{"server":"true","user":{"id":"7","client":"c7"},"message_id":"r1"},)"
                              R"("message":{"type":"request_location","timestamp":"2026-01-02T03:04:05Z"}})");
}

TEST(MessageFormat, FilterTextIsSearchedForTheFlagNames)
{
    struct Case {
        const char* text;
        stdxx::enum_set<Filter> flags;
        const char* written;
    };
    const Case cases[] = {
        {"", {}, ""},
        {"tracking,primary", {Filter::primary, Filter::tracking}, "primary,tracking"},
        {"primaryrecent", {Filter::primary, Filter::recent}, "primary,recent"},
        {" recent ; everything else ", {Filter::recent}, "recent"},
        {"nothing known", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(ParseFilter(c.text) == c.flags);
        EXPECT_EQ(FilterText(ParseFilter(c.text)), c.written);
    }
}

TEST(MessageFormat, AbsentAndNullElementsKeepTheDefaults)
{
    Message message;
    message.load(json(R"({"to":"null","from":{"server":"null","user":{"id":"null"}},"message":{"type":"null"}})"));
    EXPECT_FALSE(message.to.isSet());
    EXPECT_FALSE(message.from.isSet());
    EXPECT_EQ(message.type, "");

    Message bare;
    bare.load(json(R"({"message":{"a":"1"}})"));
    EXPECT_EQ(bare.type, "");
    ptree payload;
    bare.getPayload(payload);
    EXPECT_EQ(payload.get<std::string>("a"), "1");
}

TEST(MessageFormat, ValuesThatDoNotConvertRefuseToLoad)
{
    const char* const badData[] = {
        R"({"from":{"user":{"id":"seven"}},"message":{"type":"t"}})",
        R"({"to":{"user":{"id":"1.5"}},"message":{"type":"t"}})",
        R"({"to":{"server":"maybe"},"message":{"type":"t"}})",
    };
    for (const char* text : badData) {
        SCOPED_TRACE(text);
        Message message;
        EXPECT_THROW(message.load(json(text)), boost::property_tree::ptree_bad_data);
    }
    Message message;
    EXPECT_THROW(message.load(json(R"({"from":{"user":{"id":"7"}}})")), boost::property_tree::ptree_bad_path);
}

TEST(MessageFormat, AnAnswerIsAddressedToTheSender)
{
    FromAddress sender;
    sender.server = true;
    sender.user.id = 7;
    sender.user.client = "c7";
    sender.message_id = "r1";
    ToAddress recipient;
    recipient.user.filter = {Filter::primary};
    recipient.user.id = 99;
    recipient = sender;
    EXPECT_TRUE(recipient.server);
    EXPECT_EQ(recipient.user.id, 7u);
    EXPECT_EQ(recipient.user.client, "c7");
    EXPECT_EQ(recipient.message_id, "r1");
    EXPECT_TRUE(recipient.user.filter.empty());
}

} // namespace
