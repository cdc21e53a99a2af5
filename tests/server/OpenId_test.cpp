#include "server/OpenId.h"

#include "FakeService.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "core/Clock.h"
#include "core/Exception.h"
#include "server/NetworkAccess.h"
#include "server/OAuth2Utils.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono;

std::string readFile(const boost::filesystem::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const boost::filesystem::path& path, const std::string& text)
{
    boost::filesystem::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << text;
}

class OpenIdDiscovery : public ::testing::Test {
protected:
    OpenIdDiscovery()
    {
        NetworkAccess::Initialize();
        NetworkAccess::AllowPlainHttp(true); // the double is a plain-http server
        testing_service::installServiceRoutes(service);
        Kestrion::Clock::SetNow(boost::posix_time::ptime(boost::gregorian::date(2026, 6, 1)));
    }
    ~OpenIdDiscovery() override
    {
        Kestrion::Clock::Reset();
        NetworkAccess::AllowPlainHttp(false);
    }

    OpenId::ManagerSettings settings(const std::string& issuer) const
    {
        return OpenId::ManagerSettings{issuer, cache.string(), {}, hours(24 * 7)};
    }
    OpenId::Configuration cached(const std::string& issuer, system_clock::time_point expiry) const
    {
        OpenId::Configuration c;
        c.issuer = issuer;
        c.authorization_endpoint = "https://cached.test/authorize";
        c.token_endpoint = "https://cached.test/token";
        c.expiration_date = expiry;
        return c;
    }
    std::size_t discoveries() const
    {
        std::size_t count = 0;
        for (const auto& r : service.requests()) count += r.path == "/.well-known/openid-configuration";
        return count;
    }

    testing_support::LogCapture log;
    testing_support::TempDir dir;
    const boost::filesystem::path cache = dir / "data" / "domain" / "well-known" / "openid-configuration";
    testing_service::FakeService service;
};

} // namespace

TEST_F(OpenIdDiscovery, AFreshCacheFileIsUsedWithoutTheNetwork)
{
    const auto now = OAuth2::Utils::now();
    OpenId::ConfigurationManager::saveToCache(cached(service.url(), now + hours(1)), cache.string());
    const OpenId::ConfigurationManager manager(settings(service.url()));
    EXPECT_EQ(manager.get()->token_endpoint, "https://cached.test/token");
    EXPECT_EQ(discoveries(), 0u);
}

TEST_F(OpenIdDiscovery, AnExpiredCacheIsRefreshedAndRewrittenAtomically)
{
    OpenId::ConfigurationManager::saveToCache(cached(service.url(), OAuth2::Utils::now() - std::chrono::seconds(1)), cache.string());
    const OpenId::ConfigurationManager manager(settings(service.url()));
    const auto document = manager.get();
    EXPECT_EQ(document->token_endpoint, service.url() + "/oauth/token");
    EXPECT_EQ(document->claims_supported, (std::vector<std::string>{"sub", "email"}));
    EXPECT_EQ(discoveries(), 1u);
    const auto again = OpenId::ConfigurationManager::loadFromCache(cache.string());
    EXPECT_EQ(again.expiration_date, time_point_cast<std::chrono::seconds>(OAuth2::Utils::now() + hours(24 * 7)));
    EXPECT_TRUE(again.request_object_signing_alg_values_supported.empty());
    EXPECT_NE(readFile(cache).find("\"request_object_signing_alg_values_supported\": \"\""), std::string::npos);
    // Nothing of the replace is left beside the file.
    std::size_t files = 0;
    for (const auto& entry : boost::filesystem::directory_iterator(cache.parent_path()))
        files += entry.path().filename() != "openid-configuration.lock";
    EXPECT_EQ(files, 1u);
}

TEST_F(OpenIdDiscovery, AnUnreachableServerLeavesTheStaleCacheForFiveMinutes)
{
    const std::string issuer = "http://127.0.0.1:1";
    OpenId::ConfigurationManager::saveToCache(cached(issuer, OAuth2::Utils::now() - hours(1)), cache.string());
    const std::string before = readFile(cache);
    const OpenId::ConfigurationManager manager(settings(issuer));
    EXPECT_EQ(manager.get()->token_endpoint, "https://cached.test/token");
    EXPECT_EQ(log.count("Error retrieving openID configuration."), 1);
    Kestrion::Clock::Advance(boost::posix_time::minutes(4));
    EXPECT_EQ(manager.get()->token_endpoint, "https://cached.test/token");
    EXPECT_EQ(log.count("Error retrieving openID configuration."), 1) << "no second try within 5 minutes";
    EXPECT_EQ(readFile(cache), before);
}

TEST_F(OpenIdDiscovery, NoDocumentAtAllThrowsAndEveryGetTriesAgain)
{
    const OpenId::ConfigurationManager manager(settings("http://127.0.0.1:1"));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            manager.get();
            ADD_FAILURE() << "a document without a server";
        } catch (const Exception::NotFoundError& e) {
            const auto* message = boost::get_error_info<Exception::tag_user_error_message>(e);
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(*message, "Unable to acquire openid configuration");
            // The address it read and why nothing came from it.
            const auto* url = boost::get_error_info<Exception::tag_http_request_url>(e);
            ASSERT_NE(url, nullptr);
            EXPECT_EQ(*url, "http://127.0.0.1:1/.well-known/openid-configuration");
            const auto* cause = boost::get_error_info<Exception::tag_nested_exception>(e);
            ASSERT_NE(cause, nullptr);
            EXPECT_THROW(boost::rethrow_exception(*cause), Exception::NetworkError);
        }
        EXPECT_EQ(log.count("Error retrieving openID configuration."), attempt);
    }
}

TEST_F(OpenIdDiscovery, ACachedDocumentWithoutTheExpectedIssuerCountsAsAbsent)
{
    // Fresh, but empty or naming another issuer: the network decides.
    for (const std::string& issuer : {std::string(), std::string("https://other.test")}) {
        service.clearRequests();
        OpenId::ConfigurationManager::saveToCache(cached(issuer, OAuth2::Utils::now() + hours(24)), cache.string());
        const OpenId::ConfigurationManager manager(settings(service.url()));
        EXPECT_EQ(manager.get()->issuer, service.url()) << issuer;
        EXPECT_EQ(discoveries(), 1u) << issuer;
    }
}

TEST_F(OpenIdDiscovery, ADownloadedDocumentMustBeCompleteAndNameTheIssuer)
{
    const std::string complete =
        R"({"issuer":"ISSUER","authorization_endpoint":"https://id.test/a","jwks_uri":"https://id.test/j",)"
        R"("response_types_supported":[],"subject_types_supported":[],"id_token_signing_alg_values_supported":[],)"
        R"("token_endpoint":"https://id.test/t","userinfo_endpoint":"https://id.test/u","scopes_supported":[],)"
        R"("grant_types_supported":[],)"
        R"("request_object_signing_alg_values_supported":[],"token_endpoint_auth_methods_supported":[],)"
        R"("claims_supported":[]})";
    auto withIssuer = [&](const std::string& issuer) {
        std::string text = complete;
        text.replace(text.find("ISSUER"), 6, issuer);
        return text;
    };
    std::string withoutClaims = withIssuer(service.url());
    withoutClaims.replace(withoutClaims.find(R"(,"claims_supported":[])"), 22, "");
    std::string deep =
        R"({"issuer":")" + service.url() + R"(","x":)" + std::string(100, '[') + std::string(100, ']') + "}";
    struct Case {
        const char* name;
        std::string body;
        bool accepted;
    };
    const Case cases[] = {
        {"complete", withIssuer(service.url()), true},
        {"another issuer", withIssuer("https://attacker.test"), false},
        {"no claims_supported", withoutClaims, false},
        {"nested too deeply", deep, false},
        {"too large", R"({"issuer":")" + std::string(OpenId::ConfigurationManager::kMaxDocumentBytes, 'x') + "\"}",
         false},
    };
    for (const auto& c : cases) {
        boost::filesystem::remove(cache);
        service.reply("GET", "/.well-known/openid-configuration", testing_service::Reply::Json(200, c.body));
        const OpenId::ConfigurationManager manager(settings(service.url()));
        if (c.accepted) {
            EXPECT_EQ(manager.get()->token_endpoint, "https://id.test/t") << c.name;
            EXPECT_TRUE(boost::filesystem::exists(cache)) << c.name;
        } else {
            EXPECT_THROW(manager.get(), Exception::NotFoundError) << c.name;
            EXPECT_FALSE(boost::filesystem::exists(cache)) << c.name;
        }
    }
}

TEST_F(OpenIdDiscovery, ABrokenCacheFileIsLoggedAndReplaced)
{
    for (const std::string& text : {std::string("{not json"), std::string(R"({"issuer":"x"})"),
                                    std::string(OpenId::ConfigurationManager::kMaxDocumentBytes + 1, ' ')}) {
        writeFile(cache, text);
        EXPECT_FALSE(OpenId::ConfigurationManager::loadFromCache(cache.string()).isValid());
    }
    EXPECT_EQ(log.count("Error reading openID configuration file"), 3);
    const OpenId::ConfigurationManager manager(settings(service.url()));
    EXPECT_EQ(manager.get()->issuer, service.url());
    EXPECT_EQ(OpenId::ConfigurationManager::loadFromCache(cache.string()).issuer, service.url());
}

TEST_F(OpenIdDiscovery, WithoutACachePathNothingIsReadOrWritten)
{
    auto noCache = settings(service.url());
    noCache.cacheFile.clear();
    for (int i = 1; i <= 2; ++i) {
        const OpenId::ConfigurationManager manager(noCache);
        manager.get();
        EXPECT_EQ(discoveries(), static_cast<std::size_t>(i));
    }
    EXPECT_FALSE(boost::filesystem::exists(cache.parent_path()));
    EXPECT_EQ(OpenId::ConfigurationManager(settings("https://x.test/")).discoveryUrl(),
              "https://x.test//.well-known/openid-configuration");
}
