#include "RunService.h"

#include "DemoService.h"

#include "server/NetworkAccess.h"
#include "server/Server.h"

#include <sstream>

namespace {

// A deployment named by its address alone serves its API below "/api/v1".
std::string apiAddress(const std::string& server)
{
    const auto scheme = server.find("://");
    const auto path = server.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (path == std::string::npos) return server + "/api/v1";
    return path + 1 == server.size() ? server + "api/v1" : server;
}

} // namespace

RunService::RunService(const std::string& server, const boost::filesystem::path& dataFolder)
    : server_(server.empty() ? server : apiAddress(server))
{
    if (server_.empty()) {
        // Any user of the machine can reach 127.0.0.1: the service answers this user's programs only.
        demo_ = std::make_unique<testing_service::DemoService>((dataFolder / "service").string(), true,
                                                               testing_service::Peers::ThisUser);
        journal_ = dataFolder / "service" / "received.jsonl";
        NetworkAccess::SetCaBundle(demo_->caFile());
        Kestrion::Server::Instance().SetEndpoint(demo_->apiUrl());
    } else {
        Kestrion::Server::Instance().SetEndpoint(server_);
    }
}

RunService::~RunService() = default;

std::string RunService::demoUser() const { return demo_ ? testing_service::DemoService::kEmail : ""; }

std::string RunService::demoPassword() const { return demo_ ? testing_service::DemoService::kPassword : ""; }

std::string RunService::description() const
{
    if (!demo_) return "service " + server_;
    return "local service " + demo_->url() + " (demo organization, user " + demoUser() + ", project \"" +
        testing_service::DemoService::kProjectName + "\"; KESTRION_SERVER=https://host for another)";
}

std::string RunService::acknowledged() const
{
    if (!demo_) return "";
    std::ostringstream text;
    text << "the service acknowledged:";
    const auto counts = demo_->acknowledged();
    if (counts.empty()) text << " nothing";
    for (const auto& [path, count] : counts) text << " " << path << " " << count;
    text << " (its requests: " << journal_.string() << ")";
    if (const int refused = demo_->connectionsRefused(); refused > 0)
        text << "; it refused " << refused << " connection" << (refused == 1 ? "" : "s")
             << " that no program of this user made";
    if (const int unknown = demo_->ownerUnknownRefused(); unknown > 0)
        text << "; it refused " << unknown << " connection" << (unknown == 1 ? "" : "s")
             << " whose owner it could not read: the kernel's socket tables cannot be read ("
             << demo_->ownerUnknownReason() << "), so the service cannot tell this user's programs from others'";
    return text.str();
}

void RunService::stop()
{
    if (demo_) demo_->stop();
}
