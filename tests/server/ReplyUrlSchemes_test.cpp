// URLs that replies name (upload tickets, discovery documents) with a scheme other than http(s): the transport
// opens nothing for them, the reply that names one is refused, and nothing of a named file reaches the log.
#include "EndpointSupport.h"

#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "common/Watchdog.h"
#include "core/Exception.h"
#include "server/NetworkAccessDetail.h"
#include "server/OpenId.h"
#include "server/S3Storage.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

using boost::property_tree::ptree;
using testing_service::Reply;
using testing_support::LogCapture;

namespace {

const char* const kSecret = "PRIVATE-KEY-3f9a1c77e2";

class ReplyUrlSchemes : public endpoint_testing::EndpointTest {
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        std::ofstream(secretFile.string()) << kSecret << "\n";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }

    struct Row {
        const char* name;
        std::string url;
    };
    std::vector<Row> rows() const
    {
        const std::string listener = "127.0.0.1:" + std::to_string(bystander.port());
        return {
            {"file", "file://" + secretFile.string()},
            {"gopher", "gopher://" + listener + "/_POST%20/x%20HTTP/1.1%0D%0A%0D%0A"},
            {"dict", "dict://" + listener + "/d:word"},
            {"ftp", "ftp://" + listener + "/secret"},
            {"fifo", "file://" + fifo.string()},
        };
    }

    void ticket(const std::string& url, const std::string& readUrl)
    {
        service.reply(
            "POST", "/api/v1/upload_ticket",
            Reply::Json(200, R"({"url":")" + url + R"(","prefix":"p/","params":{},"read_url":")" + readUrl + R"("})"));
    }

    testing_support::TempDir dir;
    const boost::filesystem::path secretFile = dir / "id_ed25519";
    const boost::filesystem::path fifo = dir / "pipe";
    testing_service::FakeService bystander; // a local listener the URLs point at
};

TEST_F(ReplyUrlSchemes, NoOtherSchemeIsOpenedSentOrLogged)
{
    LogCapture capture(Log::TRACE);
    testing_support::Watchdog watchdog("a URL of another scheme", std::chrono::seconds(30));
    const std::string store = service.url() + "/store/";
    service.reply("POST", "/store/", Reply::Status(204));
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);

        // The transport itself, whoever hands it the URL.
        std::istringstream body("content");
        EXPECT_THROW(NetworkAccess::POST(NetworkAccess::NullCredentials::Instance(), row.url, ptree(), "file", body, 7),
                     Exception::NetworkError);
        EXPECT_THROW(NetworkAccess::HEADWithoutCredentials(row.url, ptree()), Exception::NetworkError);
        watchdog.progress();

        // An upload ticket naming it as its url, or as its read_url.
        ticket(row.url, "");
        S3Storage uploads = server.GetStorage(Kestrion::StorageArea::ErrorReport, "text/plain", "");
        std::istringstream report("report");
        EXPECT_THROW(uploads.UploadFile("log.gz", report, 6), Exception::BadResponseError);
        ticket(store, row.url);
        S3Storage reads = server.GetStorage(Kestrion::StorageArea::ErrorReport, "text/plain", "");
        EXPECT_THROW(reads.Exists("log.gz"), Exception::BadResponseError);
        EXPECT_EQ(LogCapture::count("Refused the upload ticket url of a reply: "), 1);
        EXPECT_EQ(LogCapture::count("Refused the upload ticket read_url of a reply: "), 1);
        watchdog.progress();

        // A discovery document naming it as its token end point.
        const std::string issuer = service.url();
        service.reply("GET", "/.well-known/openid-configuration",
                      Reply::Json(200,
                                  R"({"issuer":")" + issuer +
                                      R"(","authorization_endpoint":"https://id.test/authorize",)"
                                      R"("jwks_uri":"","token_endpoint":")" +
                                      row.url +
                                      R"(","userinfo_endpoint":"","response_types_supported":"",)"
                                      R"("subject_types_supported":"","id_token_signing_alg_values_supported":"",)"
                                      R"("scopes_supported":"","grant_types_supported":"",)"
                                      R"("request_object_signing_alg_values_supported":"",)"
                                      R"("token_endpoint_auth_methods_supported":"","claims_supported":""})"));
        OpenId::Configuration fallback;
        fallback.issuer = issuer;
        fallback.token_endpoint = "https://id.test/token";
        const OpenId::ConfigurationManager manager(
            OpenId::ManagerSettings{issuer, (dir / row.name / "openid").string(), fallback, std::chrono::hours(1)});
        EXPECT_EQ(manager.get()->token_endpoint, "https://id.test/token");
        EXPECT_EQ(LogCapture::count("Refused the discovery document's token_endpoint of a reply: "), 1);
        EXPECT_FALSE(boost::filesystem::exists(dir / row.name / "openid")) << "a refused document is not cached";
        watchdog.progress();

        EXPECT_EQ(LogCapture::countContaining(kSecret), 0);
        EXPECT_EQ(LogCapture::countContaining("Server Error"), 0);
        LogCapture::clear();
    }
    EXPECT_EQ(bystander.connectionsAccepted(), 0) << "nothing was sent to the local listener";
    for (const auto& request : service.requests()) EXPECT_NE(request.path, "/store/");
}

// A reply without an HTTP status is no server's answer: a failed transfer, its body never logged.
TEST_F(ReplyUrlSchemes, AReplyWithoutAnHttpStatusIsATransportFailure)
{
    LogCapture capture(Log::TRACE);
    NetworkAccess::setPerformForTest([](CURL*, bool, char*) { return CURLE_OK; });
    EXPECT_THROW(NetworkAccess::GET(NetworkAccess::NullCredentials::Instance(), service.url() + "/x", ptree()),
                 Exception::NetworkError);
    NetworkAccess::setPerformForTest(nullptr);
    EXPECT_EQ(LogCapture::countContaining("Server Error"), 0);
}

// The configured server decides whether plain http may be used at all.
TEST_F(ReplyUrlSchemes, PlainHttpOnlyWhileTheConfiguredServerIsPlain)
{
    service.reply("GET", "/plain", Reply::Json(200, "{}"));
    server.SetEndpoint("https://api.example.test/api/v1");
    EXPECT_FALSE(NetworkAccess::PlainHttpAllowed());
    EXPECT_THROW(NetworkAccess::GET(NetworkAccess::NullCredentials::Instance(), service.url() + "/plain", ptree()),
                 Exception::NetworkError);
    EXPECT_THROW(NetworkAccess::CheckReplyUrl(service.url() + "/store/", "upload ticket url"),
                 Exception::BadResponseError);
    EXPECT_EQ(service.requestCount(), 0u);
    server.SetEndpoint(service.apiUrl());
    EXPECT_TRUE(NetworkAccess::PlainHttpAllowed());
    EXPECT_NO_THROW(NetworkAccess::GET(NetworkAccess::NullCredentials::Instance(), service.url() + "/plain", ptree()));
}

} // namespace
