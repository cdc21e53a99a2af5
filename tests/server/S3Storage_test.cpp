// Object storage through upload tickets against the test double: ticket renewal, the multipart form, the
// storage's refusal, existence checks and the size limit.
#include "server/S3Storage.h"

#include "TransportSupport.h"
#include "core/Clock.h"
#include "core/Exception.h"
#include "server/Server.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <sstream>

using boost::posix_time::seconds;
using boost::posix_time::time_from_string;
using testing_service::Reply;

namespace {

class S3StorageTest : public transport_testing::TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        Kestrion::Clock::SetNow(time_from_string("2026-02-01 10:00:00"));
        ticket.url = service.url() + "/bucket/";
        ticket.prefix = "p/";
        ticket.params.put("policy", "abc");
        ticket.params.put("key", "overwritten");
        ticket.params.put("signature", "s1");
        ticket.expires = time_from_string("2026-02-01 10:05:00");
    }
    void TearDown() override
    {
        Kestrion::Clock::Reset();
        TransportTest::TearDown();
    }
    S3Storage storage()
    {
        return S3Storage([this] {
            ++tickets;
            if (failTicket) throw Exception::NetworkError();
            return ticket;
        });
    }
    static void upload(S3Storage& s, const std::string& key, const std::string& content)
    {
        std::istringstream in(content);
        s.UploadFile(key, in, static_cast<std::streamoff>(content.size()));
    }

    S3Storage::UploadTicket ticket;
    int tickets = 0;
    bool failTicket = false;
};

TEST_F(S3StorageTest, OneTicketServesUntilItsExpirySecondAndAFailedRenewalKeepsTheOldOne)
{
    service.reply("POST", "/bucket/", Reply::Status(204));
    S3Storage s = storage();
    EXPECT_EQ(s.FullKey("a"), "a") << "a new storage works on the empty ticket";
    EXPECT_EQ(s.ReadUrl("a"), "a");
    EXPECT_EQ(tickets, 0);

    upload(s, "a", "1");
    upload(s, "b", "2");
    EXPECT_EQ(tickets, 1);
    Kestrion::Clock::SetNow(time_from_string("2026-02-01 10:05:00"));
    upload(s, "c", "3");
    EXPECT_EQ(tickets, 1) << "a ticket expiring this second is still used";

    Kestrion::Clock::SetNow(time_from_string("2026-02-01 10:05:01"));
    failTicket = true;
    EXPECT_THROW(upload(s, "d", "4"), Exception::NetworkError);
    EXPECT_EQ(s.ticket().url, ticket.url) << "the expired ticket stays in place";
    EXPECT_EQ(service.requestCount(), 3u) << "nothing posted without a ticket";
    failTicket = false;
    ticket.expires = boost::posix_time::ptime();
    upload(s, "d", "4");
    upload(s, "e", "5");
    EXPECT_EQ(tickets, 4) << "a ticket without expiry is renewed before every use";
}

TEST_F(S3StorageTest, UploadPostsTheTicketFieldsTheKeyAndTheFileWithoutCredentials)
{
    service.reply("POST", "/bucket/", Reply::Status(204));
    S3Storage s = storage();
    upload(s, "2026/05/x.jpg", std::string("JPEG\0data", 9));
    const auto request = service.last();
    EXPECT_FALSE(request.hasHeader("authorization"));
    const std::string& body = request.body;
    const auto policy = body.find("name=\"policy\"\r\n\r\nabc\r\n");
    const auto key = body.find("name=\"key\"\r\n\r\np/2026/05/x.jpg\r\n");
    const auto signature = body.find("name=\"signature\"\r\n\r\ns1\r\n");
    const auto file = body.find("name=\"file\"; filename=\"file\"\r\nContent-Type: image/jpeg\r\n\r\n");
    ASSERT_NE(policy, std::string::npos) << body;
    ASSERT_NE(key, std::string::npos) << body;
    ASSERT_NE(signature, std::string::npos) << body;
    ASSERT_NE(file, std::string::npos) << body;
    EXPECT_LT(policy, key);
    EXPECT_LT(key, signature) << "the key keeps the place of the ticket's own field";
    EXPECT_LT(signature, file) << "the file part comes last";
    EXPECT_NE(body.find(std::string("JPEG\0data\r\n", 11), file), std::string::npos);
    EXPECT_EQ(body.find("overwritten"), std::string::npos);
}

TEST_F(S3StorageTest, ARefusalOfTheStorageCarriesItsCodeAndMessage)
{
    struct Case {
        std::string body;
        std::string code;
        std::string message;
    };
    const std::string longCode(1 << 20, 'C'), longMessage(1 << 20, 'M');
    const Case cases[] = {
        {"<Error><Code>AccessDenied</Code><Message>Policy expired</Message></Error>", "AccessDenied", "Policy expired"},
        {"<Error><Code>EntityTooLarge</Code></Error>", "EntityTooLarge", "unknown"},
        {"not xml", "unknown", "unknown"},
        {"<Error><Code>" + longCode + "</Code><Message>" + longMessage + "</Message></Error>", longCode, longMessage},
    };
    S3Storage s = storage();
    for (const Case& c : cases) {
        service.reply("POST", "/bucket/", Reply::Text(403, c.body, "application/xml"));
        try {
            upload(s, "k", "x");
            ADD_FAILURE() << "a refusal throws";
        } catch (const Exception::ConflictError& e) {
            EXPECT_EQ(*boost::get_error_info<Exception::tag_s3_error_code>(e), c.code) << c.body.substr(0, 80);
            EXPECT_EQ(*boost::get_error_info<Exception::tag_s3_error_message>(e), c.message) << c.body.substr(0, 80);
            EXPECT_NE(boost::get_error_info<Exception::tag_nested_exception>(e), nullptr);
            // What an error line with the exception attached prints: the texts in part only.
            EXPECT_LT(boost::diagnostic_information(e).size(), 8192u) << c.body.substr(0, 80);
        }
    }
    service.reply("POST", "/bucket/", Reply::Status(500));
    EXPECT_THROW(upload(s, "k", "x"), Exception::InternalServerError) << "other statuses pass unchanged";
    EXPECT_EQ(tickets, 5) << "each refusal drops its ticket, though it has not expired: the next upload asks anew";
}

TEST_F(S3StorageTest, ExistenceChecksAskTheReadUrlOrTheObjectUrl)
{
    service.reply("HEAD", "/bucket/p/here", Reply::Text(200, ""));
    service.reply("HEAD", "/bucket/p/denied", Reply::Status(403));
    service.reply("HEAD", "/bucket/p/broken", Reply::Dropped());
    S3Storage s = storage();
    EXPECT_TRUE(s.Exists("here"));
    EXPECT_FALSE(s.Exists("gone")) << "404";
    EXPECT_FALSE(s.Exists("denied")) << "403";
    EXPECT_THROW(s.Exists("broken"), Exception::NetworkError);
    EXPECT_FALSE(service.last().hasHeader("authorization"));

    ticket.read_url = service.url() + "/read/";
    service.reply("HEAD", "/read/here", Reply::Text(200, ""));
    S3Storage readable = storage();
    EXPECT_TRUE(readable.Exists("here")) << "the read URL goes without the prefix";
    EXPECT_EQ(service.last().path, "/read/here");
    EXPECT_EQ(readable.ObjectUrl("here"), service.url() + "/bucket/p/here");
}

TEST_F(S3StorageTest, SizeLimitAllowsEqualityAndAnAbsentLimitIsNoLimit)
{
    S3Storage s = storage();
    ticket.max_size = 100;
    EXPECT_TRUE(s.FitsSizeLimit(100));
    EXPECT_FALSE(s.FitsSizeLimit(101));
    EXPECT_EQ(s.MaxSize(), 100);

    ticket.max_size = 0;
    S3Storage unlimited = storage();
    EXPECT_TRUE(unlimited.FitsSizeLimit(0));
    EXPECT_TRUE(unlimited.FitsSizeLimit(int64_t(1) << 40));
    EXPECT_EQ(unlimited.MaxSize(), 0);
}

TEST_F(S3StorageTest, ServerSignsMarkedReadUrlsOnlyForItsOwnHost)
{
    testing_service::FakeService elsewhere;
    Kestrion::Server server;
    server.SetEndpoint(service.apiUrl());
    server.setApiToken(Kestrion::ApiToken("user-token"));
    service.reply("HEAD", "/obj", Reply::Text(200, ""));
    elsewhere.reply("HEAD", "/obj", Reply::Text(200, ""));

    EXPECT_TRUE(server.CheckUrl("http+sign://127.0.0.1:" + std::to_string(service.port()) + "/obj"));
    EXPECT_TRUE(service.last().hasHeader("authorization"));
    EXPECT_TRUE(server.CheckUrl("http+sign://127.0.0.1:" + std::to_string(elsewhere.port()) + "/obj"));
    EXPECT_EQ(elsewhere.last().path, "/obj");
    EXPECT_FALSE(elsewhere.last().hasHeader("authorization")) << "no credentials for another host";
}

} // namespace
