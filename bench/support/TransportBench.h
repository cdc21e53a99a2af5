// What the transport benchmarks share: the local service double answering activity posts, the activity record
// they send, and their baseline, a bare libcurl loop posting the same signed JSON on one reused handle.
#pragma once
#include "server/ServerCredentials.h"

#include "FakeService.h"

#include <boost/property_tree/ptree_fwd.hpp>
#include <curl/curl.h>

#include <exception>
#include <memory>
#include <string>

namespace bench_support {

// The service double answering POST /api/v1/activities with 201 over plain HTTP on 127.0.0.1, after quietening
// the log (the transport, not its log lines, is measured), starting the transport and allowing it plain HTTP.
std::unique_ptr<testing_service::FakeService> activityService();

// One activity record as the upload loop sends it.
boost::property_tree::ptree activityRecord();

// What a failed transfer says: the transport's message, else the HTTP status, else the error's type.
std::string failureText(const std::exception& error);

// The baseline: one libcurl handle kept across requests, each request signed with the same header lines as the
// server client's, without its pool, retries or log lines.
class BarePost {
public:
    BarePost();
    ~BarePost();
    BarePost(const BarePost&) = delete;
    BarePost& operator=(const BarePost&) = delete;

    // False when the transfer failed.
    bool operator()(const Kestrion::ServerCredentials& signer, const std::string& url, const std::string& json);

private:
    CURL* handle;
};

} // namespace bench_support
