// What each request operation puts on the wire and hands to its credentials.
#include "TransportSupport.h"

#include "core/Exception.h"
#include "server/NetworkAccessDetail.h"

#include <boost/property_tree/json_parser.hpp>

#include <functional>
#include <sstream>

using namespace transport_testing;
using boost::property_tree::ptree;
using testing_service::RecordedRequest;
using testing_service::Reply;

namespace {

ptree params(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    ptree tree;
    for (const auto& [key, value] : pairs) tree.push_back({key, ptree(value)});
    return tree;
}

int indexOf(const RecordedRequest& request, const std::string& line)
{
    const auto lines = request.headerLines();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line) return static_cast<int>(i);
    return -1;
}

struct MethodCase {
    const char* name;
    std::function<void(const NetworkAccess::Credentials&, const std::string& base)> send;
    const char* wireMethod;
    const char* wireTarget;
    const char* signedMethod;
    const char* signedBody;
    std::function<void(const RecordedRequest&)> checkBody;
};

void noBody(const RecordedRequest& request) { EXPECT_EQ(request.body, ""); }

const ptree kTwo = params({{"page", "2"}, {"q", "a b&c"}});

const MethodCase kMethods[] = {
    {"GET", [](auto& c, auto& b) { NetworkAccess::GET(c, b + "/r", kTwo); }, "GET", "/r?page=2&q=a%20b%26c", "GET",
     "page=2&q=a%20b%26c", noBody},
    {"GET_into_query",
     [](auto& c, auto& b) {
         NetworkAccess::GET(c, b + "/r?x=1", params({{"y", "2"}}));
     },
     "GET", "/r?x=1&y=2", "GET", "y=2", noBody},
    {"GET_no_parameters", [](auto& c, auto& b) { NetworkAccess::GET(c, b + "/r", ptree()); }, "GET", "/r", "GET", "",
     noBody},
    {"DELETE_sends_parameters",
     [](auto& c, auto& b) {
         NetworkAccess::DELETE(c, b + "/r", params({{"id", "7"}}));
     },
     "DELETE", "/r?id=7", "DELETE", "id=7", noBody},
    {"HEAD",
     [](auto& c, auto& b) {
         NetworkAccess::HEAD(c, b + "/r", params({{"k", "v"}}));
     },
     "HEAD", "/r?k=v", "HEAD", "k=v", noBody},
    {"POST_form",
     [](auto& c, auto& b) {
         NetworkAccess::POST(c, b + "/r", params({{"a", "1"}, {"b", "x y"}}));
     },
     "POST", "/r", "POST", "",
     [](const RecordedRequest& r) {
         EXPECT_NE(r.header("content-type").find("multipart/form-data"), std::string::npos);
         EXPECT_NE(r.body.find("name=\"a\"\r\n\r\n1\r\n"), std::string::npos) << r.body;
         EXPECT_NE(r.body.find("name=\"b\"\r\n\r\nx y\r\n"), std::string::npos) << r.body;
     }},
    {"POST_empty_form_stays_POST", [](auto& c, auto& b) { NetworkAccess::POST(c, b + "/r", ptree()); }, "POST", "/r",
     "POST", "",
     [](const RecordedRequest& r) {
         EXPECT_NE(r.header("content-type").find("multipart/form-data"), std::string::npos);
         EXPECT_EQ(r.body.find("Content-Disposition"), std::string::npos);
     }},
    {"JsonPOST",
     [](auto& c, auto& b) {
         NetworkAccess::JsonPOST(c, b + "/r", params({{"k", "v"}}));
     },
     "POST", "/r", "POST", "", [](const RecordedRequest& r) { EXPECT_EQ(r.body, "{\n    \"k\": \"v\"\n}\n"); }},
    {"JsonPOSTText", [](auto& c, auto& b) { NetworkAccess::JsonPOSTText(c, b + "/r", R"({"n":true})"); }, "POST", "/r",
     "POST", "", [](const RecordedRequest& r) { EXPECT_EQ(r.body, R"({"n":true})"); }},
    {"JsonPUT",
     [](auto& c, auto& b) {
         NetworkAccess::JsonPUT(c, b + "/r", params({{"k", "v"}}));
     },
     "PUT", "/r", "PUT", "", [](const RecordedRequest& r) { EXPECT_EQ(r.body, "{\n    \"k\": \"v\"\n}\n"); }},
    {"JsonDELETE",
     [](auto& c, auto& b) {
         NetworkAccess::JsonDELETE(c, b + "/r", params({{"k", "v"}}));
     },
     "DELETE", "/r", "DELETE", "", [](const RecordedRequest& r) { EXPECT_EQ(r.body, "{\n    \"k\": \"v\"\n}\n"); }},
    {"PUT_stream",
     [](auto& c, auto& b) {
         std::istringstream in("0123456789extra");
         NetworkAccess::PUT(c, b + "/r", in, 10);
     },
     "PUT", "/r", "PUT", "", [](const RecordedRequest& r) { EXPECT_EQ(r.body, "0123456789"); }},
    {"POST_file",
     [](auto& c, auto& b) {
         std::istringstream in("JPEGDATA-and-more");
         NetworkAccess::POST(c, b + "/r", params({{"a", "1"}}), "file", in, 8);
     },
     "POST", "/r", "POST", "",
     [](const RecordedRequest& r) {
         const auto text = r.body.find("name=\"a\"\r\n\r\n1\r\n");
         const auto file =
             r.body.find("name=\"file\"; filename=\"file\"\r\nContent-Type: image/jpeg\r\n\r\nJPEGDATA\r\n");
         EXPECT_NE(text, std::string::npos) << r.body;
         EXPECT_NE(file, std::string::npos) << r.body;
         EXPECT_LT(text, file);
     }},
    {"DOWNLOAD",
     [](auto& c, auto& b) {
         std::ostringstream out;
         NetworkAccess::TransferProgress none;
         NetworkAccess::DOWNLOAD(c, b + "/r", params({{"f", "1"}}), out, none);
         EXPECT_EQ(out.str(), "payload");
     },
     "GET", "/r?f=1", "GET", "f=1", noBody},
};

class RequestMethods : public TransportTest, public ::testing::WithParamInterface<MethodCase> {};

} // namespace

TEST_P(RequestMethods, WireFormAndSignedParts)
{
    const MethodCase& c = GetParam();
    service.on("*", "/r", [](const RecordedRequest&) { return Reply::Text(200, "payload"); });
    RecordingCredentials credentials;
    c.send(credentials, service.url());

    const RecordedRequest request = service.last();
    EXPECT_EQ(request.method, c.wireMethod);
    EXPECT_EQ(request.target, c.wireTarget);
    EXPECT_EQ(request.header("authorization"), "Test abc");
    const auto calls = credentials.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, c.signedMethod);
    EXPECT_EQ(calls[0].url, service.url() + (std::string(c.wireTarget).rfind("/r?x=1", 0) == 0 ? "/r?x=1" : "/r"))
        << "the URL without the query the transport appends";
    EXPECT_EQ(calls[0].body, c.signedBody);
    c.checkBody(request);
}

INSTANTIATE_TEST_SUITE_P(Transport, RequestMethods, ::testing::ValuesIn(kMethods),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTest, EntityTagsGoOutAfterTheCredentialsAndComeBackFromTheReply)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> replyHeaders;
        std::string expected;
    };
    const Case cases[] = {
        {{{"ETag", "e1"}, {"X-ETag", "e2"}}, "e2"},
        {{{"etag", "e1"}}, "e1"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        Reply reply = Reply::Json(200, "{}");
        for (const auto& [name, value] : c.replyHeaders) reply.header(name, value);
        service.reply("GET", "/tag", reply);
        service.reply("POST", "/tag", reply);
        for (bool post : {false, true}) {
            RecordingCredentials credentials;
            std::string tag = "abc";
            if (post)
                NetworkAccess::POST(credentials, service.url() + "/tag", tag, ptree());
            else
                NetworkAccess::GET(credentials, service.url() + "/tag", tag, ptree());
            EXPECT_EQ(tag, c.expected);
            const auto request = service.last();
            const int auth = indexOf(request, "Authorization: Test abc");
            const int ifNone = indexOf(request, "If-None-Match: abc");
            const int xIfNone = indexOf(request, "X-If-None-Match: abc");
            EXPECT_GE(auth, 0);
            EXPECT_GT(ifNone, auth);
            EXPECT_EQ(xIfNone, ifNone + 1);
        }
    }
}

TEST_F(TransportTest, NotModifiedKeepsTheCallersTagAndEmptyTagSendsNoConditional)
{
    service.reply("GET", "/tag", Reply::Status(304).header("ETag", "new"));
    std::string tag = "old";
    EXPECT_THROW(NetworkAccess::GET(NetworkAccess::NullCredentials::Instance(), service.url() + "/tag", tag, ptree()),
                 Exception::NotModifiedError);
    EXPECT_EQ(tag, "old");

    service.reply("GET", "/plain", Reply::Json(200, "{}"));
    NetworkAccess::GET(NetworkAccess::NullCredentials::Instance(), service.url() + "/plain", ptree());
    const auto request = service.last();
    for (const char* name : {"if-none-match", "x-if-none-match", "authorization"})
        EXPECT_FALSE(request.hasHeader(name)) << name;
}

TEST_F(TransportTest, JsonRequestsEndTheirOwnHeadersWithTheContentType)
{
    service.reply("POST", "/j", Reply::Json(201, R"({"id":"5"})"));
    RecordingCredentials credentials({"Authorization: Test abc", "KR-Client: c1"});
    const ptree reply = NetworkAccess::JsonPOST(credentials, service.url() + "/j", params({{"k", "v"}}));
    EXPECT_EQ(reply.get<std::string>("id"), "5");
    const auto request = service.last();
    EXPECT_EQ(indexOf(request, "KR-Client: c1"), indexOf(request, "Authorization: Test abc") + 1);
    EXPECT_GT(indexOf(request, "Content-Type: application/json"), indexOf(request, "KR-Client: c1"));
    EXPECT_EQ(request.header("content-type"), "application/json");
}

TEST_F(TransportTest, UploadFromAStreamThatEndsEarlyIsAborted)
{
    service.on("*", "/up", [](const RecordedRequest&) { return Reply::Status(201); });
    std::istringstream shortStream("12345");
    EXPECT_THROW(NetworkAccess::PUT(NetworkAccess::NullCredentials::Instance(), service.url() + "/up", shortStream, 10),
                 Exception::NetworkError);
    std::istringstream shortFile("12345");
    EXPECT_THROW(NetworkAccess::POST(NetworkAccess::NullCredentials::Instance(), service.url() + "/up", ptree(), "f",
                                     shortFile, 10),
                 Exception::NetworkError);
}

TEST_F(TransportTest, QueryStringEscapesKeysAndValues)
{
    EXPECT_EQ(NetworkAccess::QueryString(params({{"a b", "x/y~z-_."}, {"k", "ü"}})), "a%20b=x%2Fy~z-_.&k=%C3%BC");
    ptree nested = params({{"a", "1"}});
    nested.put("n.inner", "ignored");
    EXPECT_EQ(NetworkAccess::QueryString(nested), "a=1&n=");
}

TEST(TransportHeaders, HeaderLinesAreStoredByLowerCaseNameWithTrimmedValues)
{
    ptree headers;
    NetworkAccess::storeHeaderLine("HTTP/1.1 200 OK\r\n", headers);
    NetworkAccess::storeHeaderLine("Content-Type:  application/json\r\n", headers);
    NetworkAccess::storeHeaderLine("Location: https://h:8/p\r\n", headers);
    NetworkAccess::storeHeaderLine("X.Dotted: one\r\n", headers);
    NetworkAccess::storeHeaderLine("x.dotted: two\r\n", headers);
    NetworkAccess::storeHeaderLine("\r\n", headers);
    EXPECT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers.get<std::string>(ptree::path_type("content-type", '\0')), "application/json");
    EXPECT_EQ(headers.get<std::string>(ptree::path_type("location", '\0')), "https://h:8/p");
    EXPECT_EQ(headers.get<std::string>(ptree::path_type("x.dotted", '\0')), "two");
}

TEST_F(TransportTest, ReusedHandlesKeepTheConnectionForPostsButNotForGets)
{
    service.reply("POST", "/p", Reply::Json(200, "{}"));
    service.reply("GET", "/g", Reply::Json(200, "{}"));
    for (int i = 0; i < 3; ++i)
        NetworkAccess::JsonPOST(NetworkAccess::NullCredentials::Instance(), service.url() + "/p", ptree());
    EXPECT_EQ(service.connectionsAccepted(), 1);
    NetworkAccess::GET(NetworkAccess::NullCredentials::Instance(), service.url() + "/g", ptree());
    const int afterGet = service.connectionsAccepted();
    NetworkAccess::JsonPOST(NetworkAccess::NullCredentials::Instance(), service.url() + "/p", ptree());
    EXPECT_EQ(service.connectionsAccepted(), afterGet + 1) << "GET closes its connection after the transfer";
}
