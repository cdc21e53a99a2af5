#include "server/NetworkAccessDetail.h"

#include "core/Exception.h"
#include "core/Log.h"
#include "core/StringUtil.h"

#include <boost/algorithm/string/predicate.hpp>

#include <atomic>

namespace NetworkAccess {
namespace {

std::atomic<bool> plainHttp{false};

// The longest URL a refusal names in its log line.
constexpr std::size_t kLoggedUrlBytes = 256;

} // namespace

void AllowPlainHttp(bool allowed) { plainHttp = allowed; }

bool PlainHttpAllowed() { return plainHttp.load(); }

const char* requestProtocols() { return plainHttp.load() ? "http,https" : "https"; }

bool IsAllowedUrl(const std::string& url)
{
    if (boost::istarts_with(url, "https://")) return true;
    return plainHttp.load() && boost::istarts_with(url, "http://");
}

void CheckReplyUrl(const std::string& url, const std::string& what)
{
    if (IsAllowedUrl(url)) return;
    LOG_ERROR("Refused the " << what << " of a reply: " << StringUtil::LoggedPrefix(url, kLoggedUrlBytes));
    BOOST_THROW_EXCEPTION(Exception::BadResponseError()
                          << Exception::tag_what_message("the " + what + " must be an " +
                                                         (plainHttp.load() ? "http or https" : "https") + " URL"));
}

} // namespace NetworkAccess
