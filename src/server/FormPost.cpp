#include "server/FormPost.h"

#include "server/NetworkAccessDetail.h"

#include "core/Log.h"

namespace NetworkAccess {
namespace {

constexpr long kConnectTimeoutSeconds = 30;

} // namespace

ptree FormPOST(const Credentials& credentials, const std::string& url, const std::string& formBody)
{
    LOG_DEBUG("POST " << url.substr(0, url.find('?')));
    std::stringstream body;
    EasyHandle handle;
    HeaderList headers;
    applyCredentials(handle.get(), "POST", url, "", credentials, headers);
    headers.append("Content-Type: application/x-www-form-urlencoded");
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    BodySink sink{&body, kMaxReplyBytes};
    setBodySink(handle.get(), sink);
    curl_easy_setopt(handle.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(formBody.size()));
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, formBody.data());
    ResponseTree response;
    handleResponse(handle.get(), url, &body, response, nullptr);
    return response.body;
}

} // namespace NetworkAccess
