// Sign-in and account calls: client check, token validation, password sign-in, sign-up, confirmation,
// account deletion and the user's information.
#include "server/Server.h"

#include "core/Clock.h"
#include "core/DataUtil.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/StringUtil.h"
#include "core/TimeUtil.h"
#include "platform/Platform.h"
#include "server/EndpointText.h"
#include "server/NetworkAccess.h"
#include "server/ReplyReaders.h"
#include "server/ServerAddress.h"

#include <boost/algorithm/string/predicate.hpp>

#include <optional>

namespace Kestrion {
namespace {

using ptree = boost::property_tree::ptree;

constexpr const char* kRedirected = "Server directed client to alternate API EndPoint : ";

ptree failure(const char* status)
{
    ptree tree;
    tree.put("version", "?.?.?");
    tree.put("status", status);
    return tree;
}

// Later requests carry the user's token to the API base: a sign-in reply may move it only to an https URL, or
// to plain http on this computer, and never to an address with user info. Answers the URL with its scheme and
// host in lower case.
std::string checkedEndpoint(const std::string& url)
{
    if (url.size() > EndpointText::kMaxUrlLength) {
        LOG_ERROR("Refused the API end point of a sign-in reply: " << url.size() << " bytes long: "
                                                                   << StringUtil::LoggedPrefix(url, 256));
        BOOST_THROW_EXCEPTION(Exception::BadResponseError()
                              << Exception::tag_what_message("the API end point is too long"));
    }
    const ServerAddress::Judged judged = ServerAddress::Judge(url);
    if (judged.allowed()) return judged.address->text();
    LOG_ERROR("Refused the API end point of a sign-in reply: " << url << ": it " << judged.reason);
    BOOST_THROW_EXCEPTION(Exception::BadResponseError()
                          << Exception::tag_what_message("the API end point " + url + " " + judged.reason));
}

std::string osVersion() { return Platform::Exists() ? Platform::Instance().GetOSVersion() : std::string(); }

} // namespace

ptree Server::CheckClient(const std::string& version, const std::string& platform, const std::string& architecture,
                          const std::string& clientId, const std::string& channel, const std::string& requestChannel)
{
    ptree body;
    body.put("client.version", version);
    body.put("client.platform", platform);
    body.put("client.os_version", osVersion());
    body.put("client.architecture", architecture);
    body.put("client.client_id", clientId);
    body.put("client.time", Utility::FormatRFC3339(Clock::NowSeconds(), false));
    body.put("client.channel", channel);
    body.put("client.request_channel", requestChannel);
    SetClientId(clientId);
    boost::exception_ptr firstFailure; // of the request over TLS, when the plain retry fails too
    const auto failed = [&](const char* status) {
        LockGuard lock(mutex_);
        clientCheckFailure_ = firstFailure ? firstFailure : boost::current_exception();
        return failure(status);
    };
    try {
        ptree reply;
        try {
            reply = NetworkAccess::JsonPOST(applicationCredentials(), apiUrl("/auth/client"), body);
        } catch (const Exception::NetworkError& first) {
            // A broken TLS set-up and a wrong clock look alike: after a TLS failure over https, ask again over
            // plain http, which can tell the clock is off. That request carries no credentials of any kind. No
            // other failure is asked again: it tells nothing of the clock, and a service that did not answer would
            // be waited for once more.
            std::string plain = apiBaseUrl();
            if (!boost::istarts_with(plain, "https:") || !NetworkAccess::IsTlsFailure(first)) throw;
            firstFailure = boost::current_exception();
            plain.replace(0, 6, "http:");
            body.put("client.time", Utility::FormatRFC3339(Clock::NowSeconds(), false));
            ptree retry = NetworkAccess::JsonPOSTOverPlainHttp(plain + "/auth/client", body);
            // Anyone on the path can answer plain http: the answer only tells that the clock seems wrong, and by
            // how many seconds; one that tells anything else is no answer.
            const std::optional<long long> delta = readClockDelta(retry);
            if (retry.get<std::string>("status", "") != "wrong_time" || !delta) {
                LOG_ERROR_EX(first, "SSL negotiation problem?");
                throw first;
            }
            ptree notice;
            notice.put("status", "wrong_time");
            notice.put("time_delta", std::to_string(*delta));
            notice.put(kUnverifiedKey, "true");
            {
                LockGuard lock(mutex_);
                clientCheckFailure_ = firstFailure;
            }
            return notice;
        }
        reply.erase(kUnverifiedKey); // only a plain answer is marked
        if (clientId.empty()) SetClientId(reply.get<std::string>("client_id", ""));
        // An answer without a verdict is kept as the check's failure, so a refusal can name it.
        const boost::exception_ptr noVerdict = reply.get_optional<std::string>(ptree::path_type("status", '\0'))
            ? boost::exception_ptr()
            : boost::copy_exception(Exception::BadResponseError()
                                    << Exception::tag_http_request_url(apiUrl("/auth/client"))
                                    << Exception::tag_what_message("the client check's answer names no status"));
        {
            LockGuard lock(mutex_);
            clientCheckFailure_ = noVerdict;
        }
        return reply;
    } catch (const Exception::UnauthorizedError&) {
        return failed("unauthorized");
    } catch (const Exception::ServerError& error) {
        LOG_DEBUG_EX(error, "CheckClient failure");
        return failed("unknown");
    } catch (const Exception::NetworkError& error) {
        LOG_DEBUG_EX(error, "CheckClient failure");
        return failed("network");
    }
}

boost::exception_ptr Server::clientCheckFailure() const
{
    LockGuard lock(mutex_);
    return clientCheckFailure_;
}

namespace {

// The token the reply makes of `token`, written back into the reply as the sign-in state reads it.
ApiToken validatedToken(const ApiToken& token, ptree& reply)
{
    ApiToken next = token;
    if (const auto plain = reply.get_optional<std::string>("api_token"); plain && !token.isOAuth2())
        next = ApiToken(*plain);
    next.write(reply);
    return next;
}

} // namespace

UserInfoState Server::ValidateToken(const ApiToken& token)
{
    ptree reply = NetworkAccess::POST(credentialsWithToken(token), baseUrl() + "/auth/validate", ptree());
    const ApiToken next = validatedToken(token, reply);
    return authenticated(reply, &next);
}

UserInfoState Server::RevalidateToken()
{
    const ApiToken token = apiToken();
    ptree reply = NetworkAccess::POST(credentialsWithToken(token), baseUrl() + "/auth/validate", ptree());
    const ApiToken next = validatedToken(token, reply);
    return authenticated(reply, &next, &token);
}

UserInfoState Server::Login(const std::string& email, const std::string& password, std::vector<std::string> scopes)
{
    if (std::find(scopes.begin(), scopes.end(), "kestrion_client") == scopes.end())
        scopes.emplace_back("kestrion_client");
    ptree body;
    body.put("email", email);
    body.put("password", password);
    ptree& list = body.put_child("scopes", ptree());
    for (const std::string& scope : scopes) list.push_back({"", ptree(scope)});
    ptree reply;
    try {
        reply = NetworkAccess::JsonPOST(applicationCredentials(), baseUrl() + "/auth", body);
    } catch (const Exception::UnauthorizedError& error) {
        // A sign-up that awaits confirmation answers 401 with its check token.
        if (const ptree* content = boost::get_error_info<Exception::tag_api_ptree_content>(error)) {
            UserInfoState state;
            bool read = true;
            try {
                fromTree(*content, state);
            } catch (const std::exception&) {
                read = false;
            }
            if (read && state.status == UserInfoState::Confirming && !state.checkToken.empty()) return state;
        }
        throw;
    }
    return handleAuthenticated(reply);
}

UserInfoState Server::Signup(const std::string& name, const std::string& email, const std::string& password,
                             const std::string& timeZone, const ptree& analytics)
{
    ptree body;
    body.put("user.name", name);
    body.put("user.email", email);
    body.put("user.password", password);
    body.put("user.password_confirmation", password);
    body.put("user.terms", "true");
    if (timeZone != "unknown") body.put("user.time_zone", timeZone);
    if (!analytics.empty()) body.add_child("analytics", analytics);
    return handleAuthenticated(NetworkAccess::JsonPOST(applicationCredentials(), baseUrl() + "/auth/signup", body));
}

UserInfoState Server::CheckAccountConfirmed(std::string& checkToken)
{
    ptree body;
    body.put("check_token", checkToken);
    const ptree reply = NetworkAccess::JsonPOST(applicationCredentials(), baseUrl() + "/auth/confirm", body);
    UserInfoState state = handleAuthenticated(reply);
    checkToken = reply.get<std::string>("check_token", checkToken);
    return state;
}

UserInfoState Server::ConfirmAccount(const std::string& checkToken, const std::string& confirmUrl)
{
    ptree body;
    if (!checkToken.empty()) body.put("check_token", checkToken);
    body.put("confirm_url", confirmUrl);
    return handleAuthenticated(NetworkAccess::JsonPOST(applicationCredentials(), baseUrl() + "/auth/confirm", body));
}

void Server::DeleteAccount() { NetworkAccess::DELETE(credentials_, apiUrl("/users/current"), ptree()); }

UserInfoState Server::GetUserInfo()
{
    const ptree reply = NetworkAccess::GET(credentials_, apiUrl("/auth/info"), ptree());
    LOG_DEBUG("User Info\n" << Utility::PtreeToInfo(reply)); // secret values redacted
    UserInfoState state;
    fromTree(reply, state);
    const std::string current = apiBaseUrl();
    const std::string endPoint = reply.get<std::string>("end_point", current);
    if (endPoint != current) {
        const std::string checked = checkedEndpoint(endPoint);
        LOG_INFO(kRedirected << checked);
        setApiBaseUrl(checked);
    }
    return state;
}

UserInfoState Server::handleAuthenticated(const ptree& reply) { return authenticated(reply, nullptr); }

UserInfoState Server::authenticated(const ptree& reply, const ApiToken* newToken, const ApiToken* expected)
{
    const auto redirect = reply.get_optional<std::string>("end_point");
    std::string endPoint;
    if (redirect) {
        // The scheme it names, when it names one (https when it does not), and the address it normalizes to.
        endPoint = NormalizeEndpoint(redirect->find("://") != std::string::npos ? checkedEndpoint(*redirect) : *redirect);
        checkedEndpoint(endPoint);
    } else {
        endPoint = NormalizeEndpoint(baseUrl());
    }
    UserInfoState state;
    fromTree(reply, state);
    // The whole reply is read and checked: only now does anything change.
    if (newToken && expected) {
        if (!credentials_.ReplaceToken(*expected, *newToken)) {
            LOG_INFO("The validated token was replaced during its validation; the reply is not applied");
            return state;
        }
    } else if (newToken) {
        setApiToken(*newToken);
    }
    setApiBaseUrl(endPoint);
    if (endPoint != baseUrl()) LOG_INFO(kRedirected << endPoint);
    setStaggerLevel(state.userInfo.user_id % 100);
    clearEtags();
    return state;
}

} // namespace Kestrion
