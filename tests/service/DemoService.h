// A demo deployment on the double for the run host: the service's endpoints over TLS on 127.0.0.1 with one
// organization, one user and one project, trusting a certificate authority made for the run. It keeps its port
// in "port" in its folder and takes it again on the next start while it is free (a free port otherwise), so the
// client's account folder, which the address names, stays the same from run to run. Every request it answers
// is appended, one JSON line each, to "received.jsonl" in its folder (without the bodies of sign-in requests
// and of stored files; a journal past its limit moves to "received.jsonl.1" at the next start), and it counts
// the records it acknowledged by endpoint. Its object store takes the uploads that its tickets send to
// "/storage/" and keeps each file under "storage/" in its folder. The demo user signs in with the password or
// through OAuth2 in the browser (DemoSignIn); "/auth/validate" answers only a request signed with a token the
// service gave. Given Peers::ThisUser it answers only the programs of the user it runs as.
//
//   testing_service::DemoService demo(dataFolder / "service");
//   NetworkAccess::SetCaBundle(demo.caFile());
//   Server::Instance().SetEndpoint(demo.apiUrl());
//   backend.Login(DemoService::kEmail, DemoService::kPassword);
#pragma once
#include "DemoSignIn.h"
#include "FakeService.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace testing_service {

class DemoService {
public:
    static constexpr const char* kEmail = "demo@kestrion.test";
    static constexpr const char* kPassword = "demo";
    static constexpr const char* kProjectName = "Demo project";
    static constexpr unsigned kProjectId = 5;

    static constexpr const char* kPlainToken = "demo-token";

    // Creates the folder, writes the authority's certificate there and starts serving (over plain HTTP
    // without tls) whom peers names: the run host's embedded service answers its own user's programs only.
    explicit DemoService(const std::string& folder, bool tls = true, Peers peers = Peers::Anyone);
    ~DemoService();
    DemoService(const DemoService&) = delete;
    DemoService& operator=(const DemoService&) = delete;

    std::string url() const { return service_.url(); }
    std::string apiUrl() const { return service_.apiUrl(); }
    // The authority's PEM file, for NetworkAccess::SetCaBundle.
    const std::string& caFile() const { return caFile_; }
    // Acknowledged upload requests by path below "/api/v1" ("/activities" ...), and "/storage/" for the files
    // the object store took.
    std::map<std::string, std::size_t> acknowledged() const;
    // Sign-ins answered with the demo user.
    std::size_t signIns() const;
    // Authorization codes exchanged for tokens.
    std::size_t codeExchanges() const { return signIn_.exchanges(); }
    // Connections closed unread because the kernel does not name this user as the owner of their peer's socket
    // (Peers::ThisUser).
    int connectionsRefused() const { return service_.connectionsRefused(); }
    // Connections closed unread because the kernel's socket tables that could name their owner cannot be read, and
    // why (Peers::ThisUser).
    int ownerUnknownRefused() const { return service_.ownerUnknownRefused(); }
    std::string ownerUnknownReason() const { return service_.ownerUnknownReason(); }

    FakeService& service() { return service_; }

    void stop() { service_.stop(); }

private:
    void write(const RecordedRequest& request, const Reply& reply, bool upload);
    Reply store(const RecordedRequest& request);

    TestPki pki_;
    DemoSignIn signIn_{kPlainToken};
    FakeService service_;
    std::string caFile_;
    std::string journalFile_;
    std::string storeFolder_;
    mutable std::mutex mutex_;
    std::map<std::string, std::size_t> acknowledged_;
    std::size_t signIns_ = 0;
    std::size_t journalBytes_ = 0;
    std::size_t storedBytes_ = 0;
};

} // namespace testing_service
