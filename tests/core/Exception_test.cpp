#include "core/Exception.h"

#include "core/ThrowHooks.h"

#include <boost/exception/diagnostic_information.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// True when an error of class Thrown, raised with the macro, reaches a handler for Handler.
template <class Thrown, class Handler>
bool reaches()
{
    try {
        BOOST_THROW_EXCEPTION(Thrown());
    } catch (const Handler&) {
        return true;
    } catch (...) {
        return false;
    }
}

template <class Thrown>
void expectInTree(bool isServerError)
{
    EXPECT_TRUE((reaches<Thrown, Exception::Base>())) << typeid(Thrown).name();
    EXPECT_TRUE((reaches<Thrown, std::exception>())) << typeid(Thrown).name();
    EXPECT_TRUE((reaches<Thrown, boost::exception>())) << typeid(Thrown).name();
    EXPECT_EQ((reaches<Thrown, Exception::ServerError>()), isServerError) << typeid(Thrown).name();
    try {
        BOOST_THROW_EXCEPTION(Thrown());
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), std::exception().what());
    }
}

} // namespace

TEST(ExceptionTest, EveryClassBelongsToTheTree)
{
    expectInTree<Exception::NetworkError>(false);
    expectInTree<Exception::NoAnswerError>(false);
    expectInTree<Exception::NoPlatformError>(false);
    expectInTree<Exception::ReinitializationError>(false);
    expectInTree<Exception::StateOverride>(false);
    expectInTree<Exception::ConfigurationNotLoadedError>(false);
    expectInTree<Exception::NoBackendError>(false);
    expectInTree<Exception::SignatureMismatch>(false);
    expectInTree<Exception::SignatureMissing>(false);
    expectInTree<Exception::MultipleReadFinalize>(false);
    expectInTree<Exception::MultipleWriteFinalize>(false);
    expectInTree<Kestrion::ClientInvalid>(false);
    expectInTree<Kestrion::AccountNotConfirmed>(false);
    expectInTree<Kestrion::SignInCancelled>(false);
    expectInTree<Exception::BadResponseError>(true);
    expectInTree<Exception::BadRequestError>(true);
    expectInTree<Exception::UnauthorizedError>(true);
    expectInTree<Exception::ForbiddenError>(true);
    expectInTree<Exception::NotFoundError>(true);
    expectInTree<Exception::ConflictError>(true);
    expectInTree<Exception::GoneError>(true);
    expectInTree<Exception::MovedError>(true);
    expectInTree<Exception::NotModifiedError>(true);
    expectInTree<Exception::ServiceUnavailableError>(true);
    expectInTree<Exception::InternalServerError>(true);

    EXPECT_TRUE((reaches<Exception::SignatureMissing, Exception::SignatureMismatch>()));
    // Whoever handles a failed transfer handles one that was not answered.
    EXPECT_TRUE((reaches<Exception::NoAnswerError, Exception::NetworkError>()));
    EXPECT_FALSE((reaches<Exception::SignatureMismatch, Exception::SignatureMissing>()));
    EXPECT_TRUE((reaches<Exception::MultipleReadFinalize, Exception::IncorrectFinalize>()));
    EXPECT_TRUE((reaches<Exception::MultipleWriteFinalize, Exception::IncorrectFinalize>()));
    EXPECT_FALSE((reaches<Exception::NotFoundError, Exception::UnauthorizedError>()));
}

TEST(ExceptionTest, DiagnosticTextShowsLocationTypeAndEveryTag)
{
    try {
        BOOST_THROW_EXCEPTION(Exception::UnauthorizedError()
                              << Exception::tag_http_result_code(401) << Exception::tag_http_error_message("denied")
                              << Exception::tag_api_discard_request(true));
    } catch (const Exception::ServerError& e) {
        ASSERT_NE(boost::get_error_info<Exception::tag_http_result_code>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<Exception::tag_http_result_code>(e), 401u);
        EXPECT_EQ(boost::get_error_info<Exception::tag_http_request_url>(e), nullptr);
        std::vector<std::string> text = lines(boost::diagnostic_information(e, true));
        ASSERT_EQ(text.size(), 6u);
        EXPECT_NE(text[0].find("Exception_test.cpp("), std::string::npos);
        EXPECT_NE(text[0].find("): Throw in function "), std::string::npos);
        EXPECT_NE(text[0].find("TestBody"), std::string::npos);
        EXPECT_EQ(text[1].rfind("Dynamic exception type: ", 0), 0u);
        EXPECT_NE(text[1].find("Exception::UnauthorizedError"), std::string::npos);
        EXPECT_EQ(text[2], std::string("std::exception::what: ") + std::exception().what());
        // Attached values print in the container's order; check each line exactly.
        std::vector<std::string> tags(text.begin() + 3, text.end());
        std::sort(tags.begin(), tags.end());
        EXPECT_EQ(tags[0], "[Exception::tag_api_discard_request*] = 1");
        EXPECT_EQ(tags[1], "[Exception::tag_http_error_message*] = denied");
        EXPECT_EQ(tags[2], "[Exception::tag_http_result_code*] = 401");
    }
}

TEST(ExceptionTest, ClassesWithoutDetailsAndBareObjects)
{
    try {
        BOOST_THROW_EXCEPTION(Exception::NoPlatformError());
    } catch (const Exception::Base& e) {
        EXPECT_EQ(lines(boost::diagnostic_information(e, true)).size(), 3u);
    }
    try {
        throw Exception::UnauthorizedError();
    } catch (const Exception::Base& e) {
        std::vector<std::string> text = lines(boost::diagnostic_information(e, true));
        ASSERT_EQ(text.size(), 3u);
        EXPECT_EQ(text[0], "Throw location unknown (consider using BOOST_THROW_EXCEPTION)");
        EXPECT_EQ(text[1], "Dynamic exception type: Exception::UnauthorizedError");
    }
    Exception::MovedError moved("https://new.example/");
    EXPECT_EQ(moved.location(), "https://new.example/");
    EXPECT_EQ(Exception::MovedError().location(), "");
}

TEST(ExceptionTest, CapturedErrorCrossesThreadsWithItsValues)
{
    boost::exception_ptr captured;
    try {
        BOOST_THROW_EXCEPTION(Exception::ForbiddenError()
                              << Exception::tag_http_result_code(403) << Exception::tag_http_request_url("https://x/"));
    } catch (...) {
        captured = boost::current_exception();
    }
    unsigned code = 0;
    std::string url;
    bool caughtByClass = false;
    std::thread([&] {
        try {
            boost::rethrow_exception(captured);
        } catch (const Exception::ForbiddenError& e) {
            caughtByClass = true;
            code = *boost::get_error_info<Exception::tag_http_result_code>(e);
            url = *boost::get_error_info<Exception::tag_http_request_url>(e);
        }
    }).join();
    EXPECT_TRUE(caughtByClass);
    EXPECT_EQ(code, 403u);
    EXPECT_EQ(url, "https://x/");

    // Nested: printed as its own diagnostic text, indented by two blanks.
    try {
        BOOST_THROW_EXCEPTION(Exception::ConflictError() << Exception::tag_nested_exception(captured)
                                                         << Exception::tag_s3_error_code("AccessDenied"));
    } catch (const Exception::ServerError& e) {
        std::string text = boost::diagnostic_information(e, true);
        EXPECT_NE(text.find("[Exception::tag_nested_exception*] = \n  "), std::string::npos) << text;
        EXPECT_NE(text.find("\n  [Exception::tag_http_result_code*] = 403\n"), std::string::npos) << text;
        EXPECT_NE(text.find("[Exception::tag_s3_error_code*] = AccessDenied"), std::string::npos);
    }
}

namespace {
std::atomic<int> throws{0};
std::atomic<int> rethrows{0};
std::atomic<const std::type_info*> lastType{nullptr};

void countThrow(void* object, std::type_info* type, void (*destructor)(void*))
{
    ++throws;
    lastType = type;
    Kestrion::ThrowHooks::RuntimeThrow(object, type, destructor);
}
void countRethrow()
{
    ++rethrows;
    Kestrion::ThrowHooks::RuntimeRethrow();
}
} // namespace

TEST(ExceptionTest, ThrowsAndRethrowsPassThroughTheHooksUnchanged)
{
    throws = 0; // counted afresh in every repetition
    rethrows = 0;
    lastType = nullptr;
    struct Uninstall { // also when an expectation throws past the end
        ~Uninstall() { Kestrion::ThrowHooks::Install(nullptr, nullptr); }
    } uninstall;
    Kestrion::ThrowHooks::Install(&countThrow, &countRethrow);
    int value = 0;
    try {
        try {
            BOOST_THROW_EXCEPTION(Exception::GoneError() << Exception::tag_http_result_code(410));
        } catch (const Exception::GoneError&) {
            throw;
        }
    } catch (const Exception::ServerError& e) {
        value = static_cast<int>(*boost::get_error_info<Exception::tag_http_result_code>(e));
    }
    try {
        throw 5;
    } catch (int v) {
        value += v;
    }
    Kestrion::ThrowHooks::Install(nullptr, nullptr);
    EXPECT_EQ(value, 415);
    EXPECT_EQ(throws, 2);
    EXPECT_EQ(rethrows, 1);
    EXPECT_EQ(*lastType.load(), typeid(int));
    try {
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(throws, 2);
}
