#include "server/OAuth2Utils.h"

#include "core/Clock.h"
#include "core/DataUtil.h"
#include "crypto/SecureRandom.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <cassert>
#include <stdexcept>

namespace OAuth2::Utils {
namespace {

std::atomic<nonce_counter_t> counter{0};
const unsigned char kPersonalisation[] = "kestrion-oauth2-nonce";

} // namespace

void fillNonce(unsigned char* buffer, std::size_t len)
{
    assert(len > sizeof(nonce_counter_t) && "len > sizeof(nonce_counter_t)");
    if (len <= sizeof(nonce_counter_t)) throw std::invalid_argument("nonce buffer too short");
    const std::size_t randomBytes = len - sizeof(nonce_counter_t);
    if (!Kestrion::crypt::random(kPersonalisation, sizeof(kPersonalisation) - 1, buffer, randomBytes))
        throw std::runtime_error("No random bytes for the OAuth2 request");
    nonce_counter_t value = nextNonceCounter();
    for (std::size_t i = 0; i < sizeof(nonce_counter_t); ++i) {
        buffer[randomBytes + i] = static_cast<unsigned char>(value & 0xffu);
        value >>= 8;
    }
}

nonce_counter_t nextNonceCounter() { return counter.fetch_add(1); }

std::string toBase64Url(const unsigned char* data, std::size_t len) { return Utility::Base64UrlEncode(data, len); }

std::chrono::system_clock::time_point now()
{
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    const auto sinceEpoch = Kestrion::Clock::Now() - epoch;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::microseconds(sinceEpoch.total_microseconds())));
}

} // namespace OAuth2::Utils
