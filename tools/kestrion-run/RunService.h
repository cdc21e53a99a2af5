// The service the run talks to: the embedded demo deployment of the local double, or the one KESTRION_SERVER
// names. Kept apart from the helper's Windows headers, whose macros clash with the HTTP method names.
#pragma once
#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace testing_service {
class DemoService;
}

class RunService {
public:
    // server empty: starts the demo service in the data folder, answering this user's programs only, and points
    // the server client at it.
    RunService(const std::string& server, const boost::filesystem::path& dataFolder);
    ~RunService();
    RunService(const RunService&) = delete;
    RunService& operator=(const RunService&) = delete;

    bool embedded() const { return demo_ != nullptr; }
    // The demo user's credentials (embedded only).
    std::string demoUser() const;
    std::string demoPassword() const;
    // One line about the service for the start of the run.
    std::string description() const;
    // What the embedded service acknowledged, by endpoint, and the connections it refused because no program of
    // this user made them, or because their owner could not be read (and why); empty for another service.
    std::string acknowledged() const;
    // Stops the embedded service.
    void stop();

private:
    std::string server_;
    boost::filesystem::path journal_;
    std::unique_ptr<testing_service::DemoService> demo_;
};
