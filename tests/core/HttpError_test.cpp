#include "core/HttpError.h"

#include "core/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

namespace {

const char* kUrl = "https://api.example/v1/thing";

// What one answer turned into.
struct Outcome {
    bool thrown = false;
    std::function<bool(const Exception::ServerError&)> isClass;
    const Exception::ServerError* error = nullptr;
};

template <class T>
auto tag(const boost::exception& e)
{
    return boost::get_error_info<T>(e);
}

template <class E>
bool is(const Exception::ServerError& e)
{
    return dynamic_cast<const E*>(&e) != nullptr;
}

struct StatusCase {
    unsigned status;
    bool (*isClass)(const Exception::ServerError&);
    bool hasUrl;
    bool hasUserTexts;
};

} // namespace

TEST(HttpErrorTest, StatusSelectsTheClassAndItsTags)
{
    const StatusCase cases[] = {
        {400, &is<Exception::BadRequestError>, true, true},
        {401, &is<Exception::UnauthorizedError>, true, true},
        {403, &is<Exception::ForbiddenError>, true, true},
        {404, &is<Exception::NotFoundError>, false, true},
        {409, &is<Exception::ConflictError>, false, true},
        {410, &is<Exception::GoneError>, false, true},
        {301, &is<Exception::MovedError>, true, false},
        {302, &is<Exception::MovedError>, true, false},
        {303, &is<Exception::MovedError>, true, false},
        {307, &is<Exception::MovedError>, true, false},
        {308, &is<Exception::MovedError>, true, false},
        {304, &is<Exception::NotModifiedError>, true, false},
        {503, &is<Exception::ServiceUnavailableError>, true, false},
        {500, &is<Exception::InternalServerError>, true, false},
        {502, &is<Exception::InternalServerError>, true, false},
        {202, &is<Exception::InternalServerError>, true, false},
        {206, &is<Exception::InternalServerError>, true, false},
        {0, &is<Exception::InternalServerError>, true, false},
    };
    for (const auto& c : cases) {
        HttpError::Response response{kUrl, c.status, "application/json",
                                     R"({"error":"bad","description":"Try again","url":"https://help.example/x"})", ""};
        try {
            HttpError::ThrowForStatus(response);
            ADD_FAILURE() << c.status << " did not throw";
        } catch (const Exception::ServerError& e) {
            EXPECT_TRUE(c.isClass(e)) << c.status;
            ASSERT_NE(tag<Exception::tag_http_result_code>(e), nullptr) << c.status;
            EXPECT_EQ(*tag<Exception::tag_http_result_code>(e), c.status);
            EXPECT_EQ(*tag<Exception::tag_http_error_message>(e), "bad");
            EXPECT_EQ(*tag<Exception::tag_api_content_type>(e), "application/json");
            EXPECT_EQ(tag<Exception::tag_api_ptree_content>(e)->get<std::string>("description"), "Try again");
            EXPECT_EQ(*tag<Exception::tag_api_discard_request>(e), false);
            EXPECT_EQ(tag<Exception::tag_http_request_url>(e) != nullptr, c.hasUrl) << c.status;
            EXPECT_EQ(tag<Exception::tag_user_error_message>(e) != nullptr, c.hasUserTexts) << c.status;
            EXPECT_EQ(tag<Exception::tag_user_clickable_url>(e) != nullptr, c.hasUserTexts) << c.status;
            if (c.hasUserTexts) {
                EXPECT_EQ(*tag<Exception::tag_user_error_message>(e), "Try again");
                EXPECT_EQ(*tag<Exception::tag_user_clickable_url>(e), "https://help.example/x");
            }
            EXPECT_EQ(tag<Exception::tag_curl_result_code>(e), nullptr);
        }
    }
    for (unsigned ok : {200u, 201u, 204u}) EXPECT_NO_THROW(HttpError::ThrowForStatus({kUrl, ok, "", "", ""}));
}

TEST(HttpErrorTest, BodyDecidesTheTexts)
{
    struct BodyCase {
        const char* contentType;
        const char* body;
        const char* errorMessage;
        const char* userMessage;
        const char* clickable;
        bool discard;
        bool treeEmpty;
    };
    const BodyCase cases[] = {
        {"application/json", R"({"description":"x"})", "Unknown", "x", "", false, false},
        {"application/json", "{}", "Unknown", "", "", false, true},
        {"Application/JSON; charset=utf-8", R"({"error":"e","discard_request":true})", "e", "", "", true, false},
        {"application/json", R"({"error":"e","discard_request":"yes"})", "e", "", "", false, false},
        {"application/json", "{not json", "{not json", "", "", false, true},
        {"application/json", "", "", "", "", false, true},
        {"application/xml", "<error><code>7</code></error>", "<error><code>7</code></error>", "", "", false, false},
        {"text/html", "<html>oops</html>", "<html>oops</html>", "", "", false, true},
        {"", "", "", "", "", false, true},
        // Only web links are kept as clickable.
        {"application/json", R"j({"url":"javascript:alert(1)"})j", "Unknown", "", "", false, false},
        {"application/json", R"({"url":"file:///etc/passwd"})", "Unknown", "", "", false, false},
        {"application/json", R"({"url":"HTTP://example.com/a"})", "Unknown", "", "HTTP://example.com/a", false, false},
    };
    for (const auto& c : cases) {
        try {
            HttpError::ThrowForStatus({kUrl, 401, c.contentType, c.body, ""});
            ADD_FAILURE();
        } catch (const Exception::UnauthorizedError& e) {
            SCOPED_TRACE(std::string(c.contentType) + " " + c.body);
            EXPECT_EQ(*tag<Exception::tag_http_error_message>(e), c.errorMessage);
            EXPECT_EQ(*tag<Exception::tag_user_error_message>(e), c.userMessage);
            EXPECT_EQ(*tag<Exception::tag_user_clickable_url>(e), c.clickable);
            EXPECT_EQ(*tag<Exception::tag_api_discard_request>(e), c.discard);
            EXPECT_EQ(tag<Exception::tag_api_ptree_content>(e)->empty(), c.treeEmpty);
            EXPECT_EQ(*tag<Exception::tag_api_content_type>(e), c.contentType);
        }
    }
    try {
        HttpError::ThrowForStatus({kUrl, 403, "application/xml", "<error><code>7</code></error>", ""});
    } catch (const Exception::ForbiddenError& e) {
        EXPECT_EQ(tag<Exception::tag_api_ptree_content>(e)->get<int>("error.code"), 7);
    }
}

TEST(HttpErrorTest, RedirectCarriesItsLocation)
{
    try {
        HttpError::ThrowForStatus({kUrl, 302, "", "", ""});
    } catch (const Exception::MovedError& e) {
        EXPECT_EQ(e.location(), "");
    }
    try {
        HttpError::ThrowForStatus({kUrl, 308, "", "", "https://moved.example/"});
    } catch (const Exception::MovedError& e) {
        EXPECT_EQ(e.location(), "https://moved.example/");
    }
}

TEST(HttpErrorTest, BadSuccessBodyAndTransportFailure)
{
    try {
        HttpError::ThrowBadResponse(kUrl);
    } catch (const Exception::ServerError& e) {
        EXPECT_NE(dynamic_cast<const Exception::BadResponseError*>(&e), nullptr);
        EXPECT_EQ(*tag<Exception::tag_http_request_url>(e), kUrl);
        EXPECT_EQ(*tag<Exception::tag_api_discard_request>(e), false);
        EXPECT_EQ(tag<Exception::tag_http_result_code>(e), nullptr);
    }
    try {
        HttpError::ThrowNetworkError(kUrl, 28, "Timeout was reached", "Operation timed out", 1048576, 1048576, 0, 0);
    } catch (const Exception::ServerError&) {
        ADD_FAILURE() << "a transport failure is no server error";
    } catch (const Exception::NetworkError& e) {
        EXPECT_EQ(*tag<Exception::tag_http_request_url>(e), kUrl);
        EXPECT_EQ(*tag<Exception::tag_curl_result_code>(e), 28u);
        EXPECT_EQ(*tag<Exception::tag_curl_error_message>(e),
                  "error: Timeout was reached detailed error: Operation timed out");
        EXPECT_EQ(*tag<Exception::tag_curl_transmission_detail>(e),
                  "bytes sent: 1.04858e+06/1.04858e+06, bytes received: 0/0");
        EXPECT_EQ(tag<Exception::tag_http_result_code>(e), nullptr);
    }
    EXPECT_EQ(HttpError::MediaType(" Application/Json ; charset=utf-8"), "application/json");
}
