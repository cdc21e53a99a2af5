// Request signing, checked against a digest the test computes itself (Mbed TLS SHA-1, its own escaping).
#include "server/ServerCredentials.h"

#include "common/Eventually.h"
#include "common/ThreadState.h"
#include "common/Watchdog.h"
#include "core/RankedMutex.h"
#include "core/Clock.h"
#include "core/Exception.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <mbedtls/sha1.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <future>
#include <regex>
#include <thread>

using Kestrion::ApiToken;
using Kestrion::ServerCredentials;
using Kestrion::ThreadSafeServerCredentials;

namespace {

// Independent forms of the escaping and the digest.
std::string escape(const std::string& text)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string sha1Hex(const std::string& text)
{
    unsigned char digest[20];
    mbedtls_sha1_ret(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    char hex[41];
    for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 40);
}

const char* kAppToken = "AbCdEfGhIjKlMnOpQrSt-_";
const char* kAppSecret = "s3cr3t/with+odd=chars";
// 2026-03-01T09:00:00Z
const boost::posix_time::ptime kNow(boost::gregorian::date(2026, 3, 1), boost::posix_time::hours(9));
const char* kTimestamp = "1772355600";

class Signing : public ::testing::Test {
protected:
    void SetUp() override { Kestrion::Clock::SetNow(kNow + boost::posix_time::milliseconds(700)); }
    void TearDown() override { Kestrion::Clock::Reset(); }
};

struct SignCase {
    const char* name;
    std::string method, url, body;
    ApiToken token;
    std::string key;
};

} // namespace

TEST_F(Signing, CredentialStringAndSignatureOfKnownRequests)
{
    const SignCase cases[] = {
        {"get_application_only", "GET", "https://api.test/api/v1/config", "config_version=5", ApiToken(), "auth"},
        {"post_plain_token", "POST", "https://api.test/api/v1/activities", "", ApiToken("user tok&en"), "auth"},
        {"put_oauth2", "PUT", "http://127.0.0.1:8080/api/v1/x", "",
         ApiToken(ApiToken::OAuth2Bearer, "bearer-token", "refresh", ApiToken::TimePoint(std::chrono::hours(1))),
         "bearer"},
    };
    const std::regex form(
        "token=([^&]*)&timestamp=([0-9]+)&nonce=([^&]*)&(auth|bearer)=([^&]*)&signature=([0-9a-f]{40})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerCredentials credentials(kAppToken, kAppSecret, c.token, "");
        const std::string info = credentials.AuthInfo(c.method, c.url, c.body);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(info, m, form)) << info;
        EXPECT_EQ(m[1].str(), escape(kAppToken));
        EXPECT_EQ(m[2].str(), kTimestamp);
        const std::string nonce = m[3].str();
        EXPECT_TRUE(std::regex_match(
            nonce, std::regex("[0-9a-f]{8}%2D[0-9a-f]{4}%2D4[0-9a-f]{3}%2D[0-9a-f]{4}%2D[0-9a-f]{12}")))
            << nonce;
        EXPECT_EQ(m[4].str(), c.key);
        EXPECT_EQ(m[5].str(), escape(c.token.accessToken));
        const std::string digestInput = c.method + "&" + escape(c.url) + "&" + escape(c.body) + "&" +
            escape(kAppToken) + "&" + kTimestamp + "&" + nonce + "&" + escape(kAppSecret) + "&" +
            escape(c.token.accessToken);
        EXPECT_EQ(m[6].str(), sha1Hex(digestInput));
    }
    // The spelled-out digest input of the first case.
    EXPECT_EQ(escape("https://api.test/api/v1/config"), "https%3A%2F%2Fapi%2Etest%2Fapi%2Fv1%2Fconfig");
    EXPECT_EQ(escape("config_version=5"), "config%5Fversion%3D5");
}

TEST_F(Signing, EveryCallHasItsOwnNonce)
{
    const ServerCredentials credentials(kAppToken, kAppSecret, ApiToken(), "");
    EXPECT_NE(credentials.AuthInfo("GET", "https://a/b", ""), credentials.AuthInfo("GET", "https://a/b", ""));
}

TEST_F(Signing, TimestampHasSixtyFourBits)
{
    Kestrion::Clock::SetNow(boost::posix_time::ptime(boost::gregorian::date(2040, 1, 1)));
    const ServerCredentials credentials(kAppToken, kAppSecret, ApiToken(), "");
    EXPECT_NE(credentials.AuthInfo("GET", "https://a/b", "").find("&timestamp=2208988800&"), std::string::npos);
}

TEST_F(Signing, QueryFormHeadersAndRefusedUrls)
{
    const ServerCredentials noClient(kAppToken, kAppSecret, ApiToken("t"), "");
    const std::string query = noClient.AuthInfoQuery("GET", "https://a/b", "");
    EXPECT_EQ(query.rfind("X-Kestrion-Auth=token=", 0), 0u);
    EXPECT_EQ(query.find('&'), std::string::npos);
    size_t separators = 0;
    for (size_t at = query.find("\\u0026"); at != std::string::npos; at = query.find("\\u0026", at + 1)) ++separators;
    EXPECT_EQ(separators, 4u);

    std::vector<std::string> lines;
    noClient.AddHeaders(lines, "GET", "https://a/b", "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Authorization: Kestrion token=", 0), 0u);
    lines.clear();
    ServerCredentials(kAppToken, kAppSecret, ApiToken(), "client-7").AddHeaders(lines, "GET", "https://a/b", "");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "KR-Client: client-7");

    EXPECT_THROW(noClient.AuthInfo("GET", "https://a/b?x=1", ""), Exception::BadRequestError);
    EXPECT_THROW(noClient.AuthInfoQuery("GET", "https://a/b?x=1", ""), Exception::BadRequestError);
    EXPECT_THROW(noClient.AddHeaders(lines, "GET", "https://a/b?x=1", ""), Exception::BadRequestError);
}

TEST(ThreadSafeCredentials, OneRefreshForAllWaitingSignersAndOutsideTheLock)
{
    ThreadSafeServerCredentials credentials;
    credentials.SetApplicationCredentials(kAppToken, kAppSecret);
    credentials.SetToken(ApiToken("old"));
    std::atomic<int> refreshes{0};
    std::promise<void> inHook;
    std::shared_future<void> release = std::promise<void>().get_future().share();
    std::promise<void> releaser;
    release = releaser.get_future().share();
    std::atomic<bool> first{true};
    credentials.SetRefreshHook([&](ApiToken& token) {
        if (!first.exchange(false)) return; // later calls: nothing to refresh
        ++refreshes;
        // The hook may read and sign through the same credentials on its own thread.
        EXPECT_EQ(credentials.snapshot().apiToken().accessToken, "old");
        std::vector<std::string> lines;
        credentials.AddHeaders(lines, "POST", "https://id/token", "");
        inHook.set_value();
        release.wait();
        token = ApiToken("new");
    });
    std::thread refresher([&] { EXPECT_EQ(credentials.Get().apiToken().accessToken, "new"); });
    inHook.get_future().wait();
    // Setters are not blocked by a running refresh.
    credentials.SetClientId("c1");
    std::vector<std::thread> waiters;
    std::atomic<int> sawNew{0};
    std::atomic<pid_t> waiting[4] = {};
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&, i] {
            waiting[i] = testing_support::threadId();
            if (credentials.Get().apiToken().accessToken == "new") ++sawNew;
        });
    // Every waiter is blocked in its Get().
    EXPECT_TRUE(testing_support::eventually([&] {
        return std::all_of(std::begin(waiting), std::end(waiting), [](const std::atomic<pid_t>& thread) {
            return thread.load() != 0 && testing_support::blockedInFutex(thread.load());
        });
    }));
    releaser.set_value();
    refresher.join();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(sawNew, 4);
    EXPECT_EQ(credentials.snapshot().clientId(), "c1");
}

// The wait for a refresh is a ranked lock, so the order check sees a signer that would wait for a refresh over the
// network while it holds a data lock of its own.
TEST(ThreadSafeCredentialsDeathTest, SigningUnderALockRankedAfterTheRefreshAbortsNamingBoth)
{
    if (!Kestrion::kLockRankCheck)
        GTEST_SKIP() << "the lock order is checked in debug and sanitizer builds, and with KESTRION_LOCK_RANK_CHECK";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ThreadSafeServerCredentials credentials;
    credentials.SetToken(ApiToken("old"));
    credentials.SetRefreshHook([](ApiToken&) {});
    Kestrion::RankedMutex<> token{Kestrion::LockRank::BackendToken};
    EXPECT_DEATH(
        {
            Kestrion::LockGuard held(token);
            credentials.Get();
        },
        "lock order violation: taking ServerCredentialsRefresh .* while holding BackendToken");
}

// Signers from several threads at once, in rounds, while the hook refreshes: each round's refresh runs once, and
// every signer gets a token at least as new as the one stored when it began.
TEST(ThreadSafeCredentials, SignersFromSeveralThreadsAtOnceShareOneRefreshPerRound)
{
    testing_support::Watchdog watchdog("signers and refreshes", std::chrono::seconds(60));
    ThreadSafeServerCredentials credentials;
    credentials.SetToken(ApiToken("0"));
    std::atomic<int> refreshes{0};
    std::atomic<int> inside{0};
    credentials.SetRefreshHook([&](ApiToken& token) {
        EXPECT_EQ(inside.fetch_add(1), 0) << "two refreshes at once";
        const int stored = std::stoi(token.accessToken);
        if (stored % 2 == 0) { // an even token expires: one refresh makes it odd
            ++refreshes;
            std::this_thread::yield();
            token = ApiToken(std::to_string(stored + 1));
        }
        inside.fetch_sub(1);
    });
    for (int round = 0; round < 50; ++round) {
        credentials.SetToken(ApiToken(std::to_string(2 * round)));
        std::vector<std::thread> signers;
        for (int t = 0; t < 4; ++t)
            signers.emplace_back([&] {
                const int got = std::stoi(credentials.Get().apiToken().accessToken);
                EXPECT_EQ(got, 2 * round + 1);
            });
        for (auto& signer : signers) signer.join();
        EXPECT_EQ(refreshes.load(), round + 1) << "round " << round;
        watchdog.progress();
    }
}

TEST(ThreadSafeCredentials, TokenSetDuringARefreshWinsAndHookErrorsPassThrough)
{
    ThreadSafeServerCredentials credentials;
    credentials.SetToken(ApiToken("old"));
    credentials.SetRefreshHook([&](ApiToken& token) {
        credentials.SetToken(ApiToken()); // a log-out while the refresh runs
        token = ApiToken("refreshed");
    });
    EXPECT_TRUE(credentials.Get().apiToken().empty());

    credentials.SetRefreshHook([](ApiToken&) { throw std::runtime_error("callback failed"); });
    EXPECT_THROW(credentials.Get(), std::runtime_error);
    credentials.SetRefreshHook(nullptr);
    EXPECT_NO_THROW(credentials.Get()) << "the lock and the refresh state were released";
}
