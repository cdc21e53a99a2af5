// The server the backend talks to, and the web addresses the host shows, all derived from the server client's
// API base.
#include "backend/BackendPrivate.h"

#include "core/Version.h"
#include "model/Task.h"
#include "server/NetworkAccess.h"
#include "server/Server.h"
#include "storage/Storage.h"

#include <boost/format.hpp>
#include <boost/property_tree/ptree.hpp>

namespace Kestrion {
namespace {

// A path segment from outside text: RFC 3986 unreserved characters stay, every other byte is escaped.
std::string escapePathSegment(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        }
    }
    // "." and ".." would name a folder rather than a file.
    if (out == "." || out == "..") out.replace(0, 1, "%2E");
    return out;
}

} // namespace

void BackendPrivate::setStorageServer(const std::string& serverKey) { storage_.selectServerFolder(serverKey); }

void BackendPrivate::SetEnvironment(int environment)
{
    setStorageServer(Server::Instance().configureForEnvironment(environment));
}

void BackendPrivate::SetServerUrl(const std::string& url) { setStorageServer(Server::Instance().SetEndpoint(url)); }

bool BackendPrivate::IsDefaultServer() { return Server::Instance().IsProduction(); }

std::string BackendPrivate::GetWebBaseUrl() { return Server::Instance().GetWebUrl(); }

std::string BackendPrivate::GetUpdateFeedUrl(bool endOfLife)
{
    // The channel comes from the server and the values from outside: each is escaped for its place.
    boost::property_tree::ptree query;
    query.put_child("version", boost::property_tree::ptree(std::string(ClientVersionText)));
    query.put_child("platform", boost::property_tree::ptree("Windows"));
    query.put_child("client_id", boost::property_tree::ptree(Server::Instance().clientId()));
    if (endOfLife) query.put_child("end_of_life", boost::property_tree::ptree("1"));
    return GetWebBaseUrl() + "appcast/" + escapePathSegment(buildType()) + ".xml?" + NetworkAccess::QueryString(query);
}

std::string BackendPrivate::GetDashboardUrl() { return GetWebBaseUrl() + "dashboard/"; }

std::string BackendPrivate::GetForgotPasswordUrl() { return GetWebBaseUrl() + "forgot_password"; }

std::string BackendPrivate::GetTimeEntriesUrl() { return GetWebBaseUrl() + "time_entries"; }

std::string BackendPrivate::GetTaskUrl(const Task& task)
{
    return (boost::format("%1%tasks/%2%/redirect") % GetWebBaseUrl() % task.id).str();
}

std::string BackendPrivate::GetSignupUrl() { return GetWebBaseUrl() + "signup"; }

std::string BackendPrivate::GetAuthenticatedUrl(const std::string& url, bool embed)
{
    if (url.rfind(GetWebBaseUrl(), 0) != 0) return url;
    try {
        return Server::Instance().GetWebToken(url, embed);
    } catch (const std::exception&) {
        return url;
    }
}

} // namespace Kestrion
