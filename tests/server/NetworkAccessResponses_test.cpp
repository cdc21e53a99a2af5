// How replies and failed transfers reach the caller: the status table, bodies, header subscribers, redirects.
#include "TransportSupport.h"

#include "common/LogCapture.h"
#include "core/Exception.h"
#include "core/Notification.h"
#include "server/NetworkAccessDetail.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdio>
#include <mutex>
#include <sstream>
#include <typeinfo>

using namespace transport_testing;
using boost::property_tree::ptree;
using testing_service::RecordedRequest;
using testing_service::Reply;

namespace {

const NetworkAccess::Credentials& none() { return NetworkAccess::NullCredentials::Instance(); }

std::string repeat(const std::string& text, int times)
{
    std::string out;
    out.reserve(text.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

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

TEST_F(TransportTest, SignedHeadCarriesItsCredentialsOnlyWithinItsOrigin)
{
    testing_service::FakeService other;
    other.reply("HEAD", "/there", Reply::Text(200, ""));
    service.reply("HEAD", "/away", Reply::Status(302).header("Location", other.url() + "/there"));
    service.reply("HEAD", "/near", Reply::Status(307).header("Location", "/here"));
    service.reply("HEAD", "/here", Reply::Text(200, ""));
    service.reply("HEAD", "/loop", Reply::Status(302).header("Location", "/loop"));
    RecordingCredentials credentials({"KR-Client: client-1", "Authorization: Test abc"});

    EXPECT_TRUE(NetworkAccess::HEAD(credentials, service.url() + "/away", ptree()));
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_FALSE(other.last().hasHeader("kr-client"));
    EXPECT_FALSE(other.last().hasHeader("authorization"));

    EXPECT_TRUE(NetworkAccess::HEAD(credentials, service.url() + "/near", ptree()));
    EXPECT_EQ(service.last().path, "/here");
    EXPECT_EQ(service.last().header("kr-client"), "client-1");
    EXPECT_EQ(credentials.calls().back().url, service.url() + "/here") << "signed for where it went";

    service.clearRequests();
    EXPECT_THROW(NetworkAccess::HEAD(credentials, service.url() + "/loop", ptree()), Exception::Base);
    EXPECT_LE(service.requestCount(), 12u);
}

TEST_F(TransportTest, LongErrorBodiesStayWholeInTheErrorAndShortInTheLog)
{
    const std::string page = "<html>" + std::string(10 << 20, 'x') + "</html>";
    const std::string description = "<p>" + std::string(10 << 20, 'd');
    const std::string help = "https://help.example.test/" + std::string(1 << 20, 'u');
    const std::string json = R"({"error":"refused","description":")" + description + R"(","url":")" + help + R"("})";
    service.reply("GET", "/page", Reply::Text(500, page, "text/html"));
    service.reply("GET", "/json", Reply::Json(400, json));
    struct Case {
        const char* path;
        std::function<void(const boost::exception&)> whole; // the tags keep every byte
        const char* logged; // the start of the DEBUG line
        std::string loggedEnd;
        std::vector<std::string> prefixes; // of the diagnostic block
    };
    const Case cases[] = {
        {"/page", [&](const boost::exception& e) { EXPECT_EQ(tag<Exception::tag_http_error_message>(e), page); },
         "Server Error: Discard=0 message: <html>xxx", "... (" + std::to_string(page.size()) + " bytes)",
         {"<html>xxx", "xxx... (" + std::to_string(page.size()) + " bytes)"}},
        {"/json",
         [&](const boost::exception& e) {
             EXPECT_EQ(tag<Exception::tag_http_error_message>(e), "refused");
             EXPECT_EQ(tag<Exception::tag_user_error_message>(e), description);
             EXPECT_EQ(tag<Exception::tag_user_clickable_url>(e), help);
         },
         "Server Error: Discard=0 message: refused", "refused",
         {"ddd... (" + std::to_string(description.size()) + " bytes)",
          "uuu... (" + std::to_string(help.size()) + " bytes)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        testing_support::LogCapture log;
        try {
            NetworkAccess::GET(none(), service.url() + c.path, ptree());
            ADD_FAILURE() << "an error status throws";
        } catch (const Exception::ServerError& e) {
            c.whole(e);
            // What an error line with the exception attached prints.
            const std::string diagnostic = boost::diagnostic_information(e);
            EXPECT_LT(diagnostic.size(), 6144u);
            for (const std::string& prefix : c.prefixes) EXPECT_NE(diagnostic.find(prefix), std::string::npos) << prefix;
        }
        const std::string line = log.find(c.logged);
        EXPECT_LT(line.size(), 2048u);
        EXPECT_NE(line.find(c.loggedEnd), std::string::npos) << line.substr(0, 200);
    }
}

TEST_F(TransportTest, HeadAnswersByStatus)
{
    service.reply("HEAD", "/there", Reply::Text(200, ""));
    service.reply("HEAD", "/locked", Reply::Status(401));
    service.reply("HEAD", "/json", Reply::Json(200, ""));
    testing_support::LogCapture log;
    EXPECT_TRUE(NetworkAccess::HEADWithoutCredentials(service.url() + "/there", ptree()));
    EXPECT_FALSE(NetworkAccess::HEADWithoutCredentials(service.url() + "/gone", ptree()));
    EXPECT_THROW(NetworkAccess::HEADWithoutCredentials(service.url() + "/locked", ptree()),
                 Exception::UnauthorizedError);
    EXPECT_TRUE(NetworkAccess::HEADWithoutCredentials(service.url() + "/json", ptree())) << "a HEAD has no body";
    // A JSON 404 without its body is the normal answer for what is not there, not an unreadable reply.
    EXPECT_EQ(log.countContaining("Error parsing"), 0);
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

// A reply cut off anywhere, or one that is no HTTP, is a network error; a connection closed before a byte of a reply
// came did not answer (Exception::NoAnswerError, which says so).
TEST_F(TransportTest, BrokenTransfersAreNetworkErrors)
{
    using Fault = Reply::Fault;
    Reply midBody = Reply::Text(200, std::string(1000, 'x'));
    midBody.fault = Fault::DropMidBody;
    Reply garbage;
    garbage.fault = Fault::Raw;
    garbage.raw = "NOT HTTP AT ALL\r\n\r\n";
    Reply midHeaders;
    midHeaders.fault = Fault::Raw;
    midHeaders.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n";
    struct Case {
        const char* name;
        Reply reply;
        CURLcode code;
        bool unanswered;
    };
    const Case cases[] = {
        {"dropped", Reply::Dropped(), CURLE_GOT_NOTHING, true},
        {"mid_headers", midHeaders, CURLE_PARTIAL_FILE, false},
        {"mid_body", midBody, CURLE_PARTIAL_FILE, false},
        {"garbage", garbage, CURLE_OK, false}, // libcurl's own code for a reply that is not HTTP; any will do
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.reply("GET", "/f", c.reply);
        try {
            NetworkAccess::GET(none(), service.url() + "/f", ptree());
            ADD_FAILURE();
        } catch (const Exception::NetworkError& e) {
            if (c.code != CURLE_OK) {
                EXPECT_EQ(tag<Exception::tag_curl_result_code>(e), static_cast<unsigned>(c.code));
            }
            EXPECT_EQ(tag<Exception::tag_http_request_url>(e), service.url() + "/f");
            const std::string detail = tag<Exception::tag_curl_error_message>(e).value_or("");
            EXPECT_EQ(detail.rfind("error: ", 0), 0u);
            EXPECT_EQ(dynamic_cast<const Exception::NoAnswerError*>(&e) != nullptr, c.unanswered) << detail;
            EXPECT_EQ(detail.find("detailed error: the connection was taken and closed without a reply") !=
                          std::string::npos,
                      c.unanswered)
                << detail;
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

namespace {

// A TLS stack whose revocation server is down: a connect that asks for revocation checks fails with the given
// text (every connect, with failAlways); one that asks for none goes out.
struct RevocationServer {
    std::mutex mutex;
    std::vector<bool> asked; // per perform: whether it asked for no revocation checks
    std::string failure;
    bool failAlways = false;
};
RevocationServer revocationServer;

CURLcode revocationServerDown(CURL* handle, bool noRevocationChecks, char* errorText)
{
    std::lock_guard<std::mutex> lock(revocationServer.mutex);
    revocationServer.asked.push_back(noRevocationChecks);
    if (revocationServer.failAlways || !noRevocationChecks) {
        std::snprintf(errorText, CURL_ERROR_SIZE, "%s", revocationServer.failure.c_str());
        return CURLE_SSL_CONNECT_ERROR;
    }
    return curl_easy_perform(handle);
}

} // namespace

TEST_F(TransportTest, OnlyTheRevocationServersFailureIsRetried)
{
    EXPECT_FALSE(NetworkAccess::isRevocationFailure(CURLE_PEER_FAILED_VERIFICATION, "0x80092013"));
    service.reply("GET", "/r", Reply::Json(200, R"({"a":"1"})"));
    struct Case {
        const char* failure;
        bool failAlways;
        bool retried;
    };
    const Case cases[] = {
        {"schannel: next InitializeSecurityContext failed: Unknown error (0x80092013)", false, true},
        {"schannel: failed 0x80092012", false, true},
        {"schannel: failed 0x80092012", true, true}, // the retry fails too: the flag stays set
        {"handshake failure", false, false},
    };
    NetworkAccess::setPerformForTest(&revocationServerDown);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        NetworkAccess::resetRevocationChecksForTest();
        revocationServer.asked.clear();
        revocationServer.failure = c.failure;
        revocationServer.failAlways = c.failAlways;
        testing_support::LogCapture log;
        const std::string audit = "(SSL_INIT) Disable revocation checks (cannot reach server) : ";
        if (c.retried && !c.failAlways) {
            EXPECT_EQ(NetworkAccess::GET(none(), service.url() + "/r", ptree()).get<std::string>("a"), "1");
        } else {
            EXPECT_THROW(NetworkAccess::GET(none(), service.url() + "/r", ptree()), Exception::NetworkError);
        }
        EXPECT_EQ(revocationServer.asked, (c.retried ? std::vector<bool>{false, true} : std::vector<bool>{false}));
        EXPECT_EQ(NetworkAccess::revocationChecksOff(), c.retried);
        EXPECT_EQ(log.count(audit + c.failure), c.retried ? 1 : 0);
        if (!c.retried) continue;

        // Every later request of the process goes out without the check, from its first attempt.
        revocationServer.failAlways = false;
        for (int i = 0; i < 2; ++i) EXPECT_NO_THROW(NetworkAccess::GET(none(), service.url() + "/r", ptree()));
        EXPECT_EQ(revocationServer.asked, (std::vector<bool>{false, true, true, true}));
        EXPECT_EQ(log.count(audit), 1);
    }
    NetworkAccess::setPerformForTest(nullptr);
    NetworkAccess::resetRevocationChecksForTest();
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
    // Well formed, so only the bound refuses it; one level less is read.
    const auto nested = [](int levels) { return repeat("<a>", levels) + repeat("</a>", levels); };
    service.reply("GET", "/deep-xml", Reply::Text(200, nested(NetworkAccess::kMaxReplyDepth + 1), "application/xml"));
    EXPECT_THROW(NetworkAccess::GET(none(), service.url() + "/deep-xml", ptree()), Exception::BadResponseError);
    service.reply("GET", "/deep-xml", Reply::Text(200, nested(NetworkAccess::kMaxReplyDepth), "application/xml"));
    EXPECT_NO_THROW(NetworkAccess::GET(none(), service.url() + "/deep-xml", ptree()));

    service.reply("GET", "/huge", Reply::Text(200, std::string(NetworkAccess::kMaxReplyBytes + 1, 'x')));
    try {
        NetworkAccess::GET(none(), service.url() + "/huge", ptree());
        FAIL();
    } catch (const Exception::NetworkError& e) {
        EXPECT_EQ(*boost::get_error_info<Exception::tag_curl_result_code>(e), static_cast<unsigned>(CURLE_WRITE_ERROR));
    }
}

// Markup whose ">" or "</" the reader does not take as the end of an element: a scanner that does lets a
// deep reply through, and the reader's recursion overflows the stack.
TEST_F(TransportTest, DeepXmlHiddenFromANaiveScannerIsRefused)
{
    struct Case {
        const char* name;
        const char* level;
    };
    const Case cases[] = {
        {"gt_in_attribute", R"(<a x="/>">)"},       {"gt_in_single_quoted_attribute", "<a x='/>' y=\"\">"},
        {"close_in_cdata", "<a><![CDATA[</a>]]>"},  {"close_in_comment", "<a><!-- </a> -->"},
        {"close_in_instruction", "<a><?p </a> ?>"}, {"close_in_doctype", "<!DOCTYPE d [<!ENTITY e \"</a>\">]><a>"},
    };
    for (const auto& c : cases) {
        const std::string body = repeat(c.level, 100000);
        for (int status : {200, 500}) {
            service.reply("GET", "/x", Reply::Text(status, body, "application/xml"));
            try {
                NetworkAccess::GET(none(), service.url() + "/x", ptree());
                ADD_FAILURE() << c.name << " " << status;
            } catch (const Exception::BadResponseError&) {
                EXPECT_EQ(status, 200) << c.name;
            } catch (const Exception::InternalServerError& e) {
                EXPECT_EQ(status, 500) << c.name;
                EXPECT_TRUE(tag<Exception::tag_api_ptree_content>(e)->empty()) << c.name;
            }
        }
    }
}

TEST(ReplyDepth, CountsWhatTheReadersRecurseInto)
{
    struct Case {
        const char* text;
        bool xml;
        int depth;
    };
    const int refused = NetworkAccess::kUnfollowableDepth;
    const Case cases[] = {
        {R"({"s":"[[[{{{","a":[{}]})", false, 3},
        {R"({"s":"\"[[["})", false, 1},
        {"<?xml version=\"1.0\"?><a><b/><c><!-- x --></c></a>", true, 2},
        {R"(<a x="/>" y='<b>'><c></c></a>)", true, 2},
        {"<a><![CDATA[<b><c>]]><d></d></a>", true, 2},
        {"<!DOCTYPE a [<!ELEMENT a (#PCDATA)> <!-- ] > -->]><a></a>", true, 1},
        {"<a><!-x <b> --><c></c></a>", true, 2},
        {"<a >text</a >", true, 1},
        {"<a><b", true, 1},
        {"<a><!-- <b>", true, 1},
        {"<a\"><b>", true, refused},
        {"<a x=1>", true, refused},
        {"<a/ >", true, refused},
        {"</a>", true, refused},
        {"<a></a\">", true, refused},
    };
    for (const auto& c : cases) EXPECT_EQ(NetworkAccess::nestingDepth(c.text, c.xml), c.depth) << c.text;

    // A text the scanner answers for is read by the XML reader without a deeper recursion.
    EXPECT_EQ(NetworkAccess::parseBoundedBody("application/xml", repeat(R"(<a x="/>">)", 65)).refused,
              "is nested deeper than 64 levels");
    EXPECT_FALSE(
        NetworkAccess::parseBoundedBody("application/xml", repeat("<a>", 64) + repeat("</a>", 64)).parsed.failed);
}
