#include "server/Server.h"

#include "core/Exception.h"
#include "core/RankedMutex.h"

#include <atomic>

namespace Kestrion {
namespace {

RankedMutex<>& instanceMutex()
{
    static RankedMutex<> mutex{LockRank::ServerInstance};
    return mutex;
}
Server*& registeredInstance()
{
    static Server* instance = nullptr;
    return instance;
}

} // namespace

Server::Server(bool registerInstance)
{
    credentials_.SetRefreshHook([this](ApiToken& token) { refreshStoredToken(token); });
    if (!registerInstance) return;
    LockGuard lock(instanceMutex());
    if (registeredInstance() != nullptr) BOOST_THROW_EXCEPTION(Exception::ReinitializationError());
    registeredInstance() = this;
    registered_ = true;
}

Server::~Server()
{
    if (!registered_) return;
    LockGuard lock(instanceMutex());
    if (registeredInstance() == this) registeredInstance() = nullptr;
}

Server& Server::Instance()
{
    {
        LockGuard lock(instanceMutex());
        if (Server* instance = registeredInstance()) return *instance;
    }
    static Server fallback(false); // created once, thread-safe; registered below unless another one was
    LockGuard lock(instanceMutex());
    if (registeredInstance() == nullptr) {
        registeredInstance() = &fallback;
        fallback.registered_ = true;
    }
    return *registeredInstance();
}

std::string Server::baseUrl() const
{
    LockGuard lock(mutex_);
    return baseUrl_;
}

std::string Server::apiBaseUrl() const
{
    LockGuard lock(mutex_);
    return apiBaseUrl_;
}

void Server::setApiBaseUrl(const std::string& url)
{
    LockGuard lock(mutex_);
    apiBaseUrl_ = url;
}

void Server::setStaggerLevel(uint32_t level)
{
    LockGuard lock(mutex_);
    staggerLevel_ = level;
}

uint32_t Server::staggerLevel() const
{
    LockGuard lock(mutex_);
    return staggerLevel_;
}

ApiToken Server::apiToken() const { return credentials_.snapshot().apiToken(); }
void Server::setApiToken(const ApiToken& token) { credentials_.SetToken(token); }
std::string Server::clientId() const { return credentials_.snapshot().clientId(); }
void Server::SetClientId(const std::string& clientId) { credentials_.SetClientId(clientId); }

void Server::SetApplicationCredentials(const std::string& applicationToken, const std::string& applicationSecret)
{
    credentials_.SetApplicationCredentials(applicationToken, applicationSecret);
}

ServerCredentials Server::applicationCredentials() const { return credentials_.snapshot().withoutToken(); }

ServerCredentials Server::credentialsWithToken(const ApiToken& token) const
{
    return credentials_.snapshot().withToken(token);
}

void Server::SetRefreshHook(TokenChanged callback)
{
    LockGuard lock(mutex_);
    tokenChanged_ = std::move(callback);
}

Server::TokenChanged Server::tokenChanged() const
{
    LockGuard lock(mutex_);
    return tokenChanged_;
}

void Server::SetOpenIdClient(const std::string& clientId, const std::string& clientSecret)
{
    LockGuard lock(mutex_);
    openIdClientId_ = clientId;
    openIdClientSecret_ = clientSecret;
}

std::pair<std::string, std::string> Server::openIdClient() const
{
    LockGuard lock(mutex_);
    return {openIdClientId_, openIdClientSecret_};
}

std::string Server::provisioningType() const
{
    LockGuard lock(mutex_);
    return provisioningType_;
}

std::string Server::etag(EtagSlot slot) const
{
    LockGuard lock(mutex_);
    return etags_.at(slot);
}

void Server::setEtag(EtagSlot slot, const std::string& tag)
{
    LockGuard lock(mutex_);
    etags_.at(slot) = tag;
}

void Server::clearEtags()
{
    LockGuard lock(mutex_);
    for (auto& tag : etags_) tag.clear();
}

} // namespace Kestrion
