// How replies and failed transfers reach the caller: the status table, bodies, header subscribers, redirects.
#include "TransportSupport.h"

#include "common/LogCapture.h"
#include "core/Exception.h"
#include "core/Notification.h"
#include "server/NetworkAccessDetail.h"

#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <typeinfo>

using namespace transport_testing;
using boost::property_tree::ptree;
using testing_service::RecordedRequest;
using testing_service::Reply;

namespace {

const NetworkAccess::Credentials& none() { return NetworkAccess::NullCredentials::Instance(); }

template <class Tag>
std::optional<typename Tag::value_type> tag(const boost::exception& e)
{
    if (const auto* value = boost::get_error_info<Tag>(e)) return *value;
    return std::nullopt;
}

struct StatusCase {
    const char* name;
    Reply reply;
    std::function<bool(const std::exception&)> isClass; // null: success
    bool hasUrlTag;
    std::string message;
    std::string userMessage;
    std::string clickable;
    bool discard;
};

template <class E>
std::function<bool(const std::exception&)> is()
{
    return [](const std::exception& e) { return dynamic_cast<const E*>(&e) != nullptr; };
}

const char* kErrorBody =
    R"({"error":"bad token","description":"Sign in again","url":"https://example.test/help","discard_request":"true"})";

std::vector<StatusCase> statusCases()
{
    return {
        {"s200", Reply::Json(200, R"({"a":"1"})"), nullptr, false, "", "", "", false},
        {"s201", Reply::Json(201, R"({"a":"1"})"), nullptr, false, "", "", "", false},
        {"s204", Reply::Status(204), nullptr, false, "", "", "", false},
        {"s202", Reply::Json(202, "{}"), is<Exception::InternalServerError>(), true, "Unknown", "", "", false},
        {"s206", Reply::Text(206, "part"), is<Exception::InternalServerError>(), true, "part", "", "", false},
        {"s301", Reply::Status(301).header("Location", "https://elsewhere.test/x"), is<Exception::MovedError>(), true,
         "", "", "", false},
        {"s304", Reply::Status(304), is<Exception::NotModifiedError>(), true, "", "", "", false},
        {"s400", Reply::Json(400, kErrorBody), is<Exception::BadRequestError>(), true, "bad token", "Sign in again",
         "https://example.test/help", true},
        {"s401", Reply::Json(401, kErrorBody), is<Exception::UnauthorizedError>(), true, "bad token", "Sign in again",
         "https://example.test/help", true},
        {"s401_no_error_key", Reply::Json(401, R"({"description":"d"})"), is<Exception::UnauthorizedError>(), true,
         "Unknown", "d", "", false},
        {"s403", Reply::Json(403, kErrorBody), is<Exception::ForbiddenError>(), true, "bad token", "Sign in again",
         "https://example.test/help", true},
        {"s404", Reply::Json(404, kErrorBody), is<Exception::NotFoundError>(), false, "bad token", "Sign in again",
         "https://example.test/help", true},
        {"s409_broken_json", Reply::Json(409, "{broken"), is<Exception::ConflictError>(), false, "{broken", "", "",
         false},
        {"s410", Reply::Json(410, kErrorBody), is<Exception::GoneError>(), false, "bad token", "Sign in again",
         "https://example.test/help", true},
        {"s500_html", Reply::Text(500, "<html>down</html>", "text/html"), is<Exception::InternalServerError>(), true,
         "<html>down</html>", "", "", false},
        {"s503", Reply::Json(503, R"({"error":"later"})"), is<Exception::ServiceUnavailableError>(), true, "later", "",
         "", false},
    };
}

class StatusTable : public TransportTest, public ::testing::WithParamInterface<StatusCase> {};

} // namespace

TEST_P(StatusTable, MapsToTheErrorClassWithItsTags)
{
    const StatusCase& c = GetParam();
    service.reply("GET", "/s", c.reply);
    const std::string url = service.url() + "/s";
    if (!c.isClass) {
        const ptree body = NetworkAccess::GET(none(), url, ptree());
        EXPECT_EQ(body.get<std::string>("a", ""), c.reply.status == 204 ? "" : "1");
        return;
    }
    try {
        NetworkAccess::GET(none(), url, ptree());
        FAIL() << "no exception";
    } catch (const Exception::ServerError& e) {
        EXPECT_TRUE(c.isClass(e)) << typeid(e).name();
        EXPECT_EQ(tag<Exception::tag_http_result_code>(e), static_cast<unsigned>(c.reply.status));
        EXPECT_EQ(tag<Exception::tag_http_request_url>(e).has_value(), c.hasUrlTag);
        if (c.hasUrlTag) {
            EXPECT_EQ(*tag<Exception::tag_http_request_url>(e), url);
        }
        EXPECT_EQ(tag<Exception::tag_http_error_message>(e).value_or("-"), c.message);
        EXPECT_EQ(tag<Exception::tag_api_discard_request>(e), c.discard);
        if (!c.userMessage.empty()) {
            EXPECT_EQ(tag<Exception::tag_user_error_message>(e), c.userMessage);
        }
        if (!c.clickable.empty()) {
            EXPECT_EQ(tag<Exception::tag_user_clickable_url>(e), c.clickable);
        }
        if (c.reply.status == 301) {
            EXPECT_EQ(dynamic_cast<const Exception::MovedError&>(e).location(), "https://elsewhere.test/x");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transport, StatusTable, ::testing::ValuesIn(statusCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTest, SuccessBodiesAreReadByTheirMediaType)
{
    struct Case {
        const char* type;
        const char* body;
        std::string expected; // value of "a"; "" = empty tree
    };
    const Case cases[] = {
        {"application/json; charset=utf-8", R"({"a":"json"})", "json"},
        {"Application/JSON", R"({"a":"json"})", "json"},
        {"application/xml", "<a>xml</a>", "xml"},
        {"text/plain", R"({"a":"json"})", ""},
    };
    for (const auto& c : cases) {
        service.reply("GET", "/b", Reply::Text(200, c.body, c.type));
        const ptree tree = NetworkAccess::GET(none(), service.url() + "/b", ptree());
        EXPECT_EQ(tree.get<std::string>("a", ""), c.expected) << c.type;
    }
}

TEST_F(TransportTest, UnreadableSuccessBodyIsABadResponse)
{
    testing_support::LogCapture log;
    service.reply("GET", "/b", Reply::Json(200, "{broken"));
    try {
        NetworkAccess::GET(none(), service.url() + "/b", ptree());
        FAIL();
    } catch (const Exception::BadResponseError& e) {
        EXPECT_EQ(tag<Exception::tag_http_request_url>(e), service.url() + "/b");
        EXPECT_EQ(tag<Exception::tag_api_discard_request>(e), false);
    }
    EXPECT_EQ(log.count("Error parsing JSON response"), 1);
}

TEST_F(TransportTest, AnEmptySuccessBodyIsAnEmptyTreeWhateverItsMediaType)
{
    for (int status : {200, 201, 204}) {
        SCOPED_TRACE(status);
        service.reply("POST", "/e", Reply::Json(status, ""));
        ptree reply;
        ASSERT_NO_THROW(reply = NetworkAccess::JsonPOST(none(), service.url() + "/e", ptree()));
        EXPECT_TRUE(reply.empty());
    }
}

TEST_F(TransportTest, WatchedHeaderIsAnnouncedBeforeTheErrorIsThrown)
{
    int calls = 0;
    std::string seen;
    auto unsubscribe = NetworkAccess::ResponseHeaderSignal("x-kestrion-oob")
                           .subscribe([&](const std::string& name, const ptree& value) {
                               ++calls;
                               seen = name + "=" + value.data();
                           });
    service.reply("GET", "/oob", Reply::Json(401, "{}").header("X-Kestrion-OOB", "1"));
    EXPECT_THROW(NetworkAccess::GET(none(), service.url() + "/oob", ptree()), Exception::UnauthorizedError);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, "x-kestrion-oob=1");
    EXPECT_EQ(&NetworkAccess::ResponseHeaderSignal("x-kestrion-oob"),
              &NetworkAccess::ResponseHeaderSignal("x-kestrion-oob"));
    unsubscribe();
    EXPECT_THROW(NetworkAccess::GET(none(), service.url() + "/oob", ptree()), Exception::UnauthorizedError);
    EXPECT_EQ(calls, 1);
}

TEST_F(TransportTest, RedirectsAreFollowedByHeadAndDownloadOnly)
{
    service.reply("*", "/old", Reply::Status(302).header("Location", service.url() + "/new"));
    service.reply("*", "/new", Reply::Text(200, "moved here"));
    try {
        NetworkAccess::GET(none(), service.url() + "/old", ptree());
        FAIL();
    } catch (const Exception::MovedError& e) {
        EXPECT_EQ(e.location(), service.url() + "/new");
    }
    RecordingCredentials credentials;
    EXPECT_TRUE(NetworkAccess::HEAD(credentials, service.url() + "/old", ptree()));
    EXPECT_EQ(service.last().path, "/new");
    EXPECT_EQ(service.last().method, "HEAD");

    std::ostringstream out;
    NetworkAccess::TransferProgress progress;
    NetworkAccess::DOWNLOAD(none(), service.url() + "/old", ptree(), out, progress);
    EXPECT_EQ(out.str(), "moved here");

    service.reply("*", "/nowhere", Reply::Status(302));
    try {
        NetworkAccess::GET(none(), service.url() + "/nowhere", ptree());
        FAIL();
    } catch (const Exception::MovedError& e) {
        EXPECT_EQ(e.location(), "");
    }
}

TEST_F(TransportTest, HeadAnswersByStatus)
{
    service.reply("HEAD", "/there", Reply::Text(200, ""));
    service.reply("HEAD", "/locked", Reply::Status(401));
    service.reply("HEAD", "/json", Reply::Json(200, ""));
    EXPECT_TRUE(NetworkAccess::HEADWithoutCredentials(service.url() + "/there", ptree()));
    EXPECT_FALSE(NetworkAccess::HEADWithoutCredentials(service.url() + "/gone", ptree()));
    EXPECT_THROW(NetworkAccess::HEADWithoutCredentials(service.url() + "/locked", ptree()),
                 Exception::UnauthorizedError);
    EXPECT_TRUE(NetworkAccess::HEADWithoutCredentials(service.url() + "/json", ptree())) << "a HEAD has no body";
}

TEST_F(TransportTest, DownloadOfAnErrorWritesItsBodyAndCarriesNoMessage)
{
    service.reply("GET", "/d", Reply::Json(403, R"({"error":"no"})"));
    std::ostringstream out;
    NetworkAccess::TransferProgress progress;
    try {
        NetworkAccess::DOWNLOAD(none(), service.url() + "/d", ptree(), out, progress);
        FAIL();
    } catch (const Exception::ForbiddenError& e) {
        EXPECT_EQ(tag<Exception::tag_http_error_message>(e), "");
        EXPECT_TRUE(tag<Exception::tag_api_ptree_content>(e)->empty());
    }
    EXPECT_EQ(out.str(), R"({"error":"no"})");
}

TEST_F(TransportTest, DownloadEndsWhenTheCallersProgressSaysStop)
{
    service.reply("GET", "/big", Reply::Text(200, std::string(1 << 20, 'x')));
    int calls = 0;
    NetworkAccess::TransferProgress progress = [&](double, double, double, double) { return ++calls < 3; };
    std::ostringstream out;
    try {
        NetworkAccess::DOWNLOAD(none(), service.url() + "/big", ptree(), out, progress);
        FAIL();
    } catch (const Exception::NetworkError& e) {
        EXPECT_EQ(tag<Exception::tag_curl_result_code>(e), static_cast<unsigned>(CURLE_ABORTED_BY_CALLBACK));
    }
    EXPECT_EQ(calls, 3);
}

TEST_F(TransportTest, BrokenTransfersAreNetworkErrors)
{
    using Fault = Reply::Fault;
    Reply midBody = Reply::Text(200, std::string(1000, 'x'));
    midBody.fault = Fault::DropMidBody;
    Reply garbage;
    garbage.fault = Fault::Raw;
    garbage.raw = "NOT HTTP AT ALL\r\n\r\n";
    struct Case {
        const char* name;
        Reply reply;
        CURLcode code;
    };
    const Case cases[] = {
        {"dropped", Reply::Dropped(), CURLE_GOT_NOTHING},
        {"mid_body", midBody, CURLE_PARTIAL_FILE},
        {"garbage", garbage, CURLE_OK}, // libcurl's own code for a reply that is not HTTP; any will do
    };
    for (const auto& c : cases) {
        service.reply("GET", "/f", c.reply);
        try {
            NetworkAccess::GET(none(), service.url() + "/f", ptree());
            ADD_FAILURE() << c.name;
        } catch (const Exception::NetworkError& e) {
            if (c.code != CURLE_OK) {
                EXPECT_EQ(tag<Exception::tag_curl_result_code>(e), static_cast<unsigned>(c.code)) << c.name;
            }
            EXPECT_EQ(tag<Exception::tag_http_request_url>(e), service.url() + "/f");
            EXPECT_EQ(tag<Exception::tag_curl_error_message>(e)->rfind("error: ", 0), 0u);
        }
    }
}

TEST_F(TransportTest, RefusedConnectionShowsNoTraffic)
{
    const std::string url = service.url() + "/x";
    service.stop();
    try {
        NetworkAccess::GET(none(), url, ptree());
        FAIL();
    } catch (const Exception::NetworkError& e) {
        EXPECT_EQ(tag<Exception::tag_curl_result_code>(e), static_cast<unsigned>(CURLE_COULDNT_CONNECT));
        EXPECT_EQ(tag<Exception::tag_curl_transmission_detail>(e), "bytes sent: 0/0, bytes received: 0/0");
    }
}

TEST(TransportRevocation, OnlyTheRevocationServersFailureIsRetried)
{
    EXPECT_TRUE(NetworkAccess::isRevocationFailure(CURLE_SSL_CONNECT_ERROR, "schannel: ... (0x80092013) ..."));
    EXPECT_TRUE(NetworkAccess::isRevocationFailure(CURLE_SSL_CONNECT_ERROR, "failed 0x80092012"));
    EXPECT_FALSE(NetworkAccess::isRevocationFailure(CURLE_SSL_CONNECT_ERROR, "handshake failure"));
    EXPECT_FALSE(NetworkAccess::isRevocationFailure(CURLE_PEER_FAILED_VERIFICATION, "0x80092013"));
}

namespace {
CURLcode failingInit(long) { return CURLE_FAILED_INIT; }
} // namespace

TEST(TransportStart, FailedLibraryStartIsAnErrorNotAnExit)
{
    testing_support::LogCapture log;
    NetworkAccess::setGlobalInitForTest(&failingInit);
    try {
        NetworkAccess::Initialize();
        FAIL();
    } catch (const Exception::NetworkError& e) {
        EXPECT_EQ(tag<Exception::tag_curl_result_code>(e), static_cast<unsigned>(CURLE_FAILED_INIT));
    }
    EXPECT_TRUE(log.has("libcurl cound not be initialized."));
    NetworkAccess::setGlobalInitForTest(nullptr);
    EXPECT_NO_THROW(NetworkAccess::Initialize());
    EXPECT_EQ(log.count("CURL Version: "), 1);
}

TEST_F(TransportTest, HostileRepliesAreBoundedBeforeTheyAreParsedOrHeld)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    service.reply("GET", "/deep", Reply::Json(200, R"({"a":)" + deep + "}"));
    EXPECT_THROW(NetworkAccess::GET(none(), service.url() + "/deep", ptree()), Exception::BadResponseError);
    service.reply("GET", "/deep-error", Reply::Json(400, deep));
    EXPECT_THROW(NetworkAccess::GET(none(), service.url() + "/deep-error", ptree()), Exception::BadRequestError);
    std::string deepXml;
    for (int i = 0; i < 100; ++i) deepXml += "<a>";
    service.reply("GET", "/deep-xml", Reply::Text(200, deepXml, "application/xml"));
    EXPECT_THROW(NetworkAccess::GET(none(), service.url() + "/deep-xml", ptree()), Exception::BadResponseError);

    service.reply("GET", "/huge", Reply::Text(200, std::string(NetworkAccess::kMaxReplyBytes + 1, 'x')));
    try {
        NetworkAccess::GET(none(), service.url() + "/huge", ptree());
        FAIL();
    } catch (const Exception::NetworkError& e) {
        EXPECT_EQ(*boost::get_error_info<Exception::tag_curl_result_code>(e), static_cast<unsigned>(CURLE_WRITE_ERROR));
    }
    EXPECT_EQ(NetworkAccess::nestingDepth(R"({"s":"[[[{{{","a":[{}]})", false), 3);
    EXPECT_EQ(NetworkAccess::nestingDepth("<?xml?><a><b/><c><!-- x --></c></a>", true), 2);
}
