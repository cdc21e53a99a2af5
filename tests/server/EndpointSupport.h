// Shared pieces of the REST endpoint tests: a Server pointed at the test double with every service route, and
// the wire form of a recorded request (method, path, query, body as ordered JSON, so member order counts).
#pragma once
#include "server/Server.h"

#include "TransportSupport.h"

#include <boost/property_tree/json_parser.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <sstream>
#include <string>

namespace endpoint_testing {

using boost::property_tree::ptree;
using Json = nlohmann::ordered_json;

inline ptree tree(const std::string& text)
{
    ptree result;
    std::istringstream in(text);
    boost::property_tree::read_json(in, result);
    return result;
}

// One row of a wire table: the call, and the request it must send. body: the JSON body exactly (members in
// order, every value a string), or empty for a request without one.
struct WireCase {
    const char* name;
    std::function<void(Kestrion::Server&)> call;
    const char* method;
    std::string target; // path and query as sent
    const char* body;
    const char* auth = "user%2Dtoken"; // the user token the request is signed with ("" for the application)
};

class EndpointTest : public transport_testing::TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        testing_service::installServiceRoutes(service);
        server.SetEndpoint(service.apiUrl());
        server.setApiToken(Kestrion::ApiToken("user-token"));
        server.SetClientId("client-1");
    }

    std::string api(const std::string& path) const { return "/api/v1" + path; }

    // Runs every row against the double and checks the request it recorded.
    void checkWire(const std::vector<WireCase>& cases)
    {
        for (const WireCase& c : cases) {
            SCOPED_TRACE(c.name);
            service.clearRequests();
            ASSERT_NO_THROW(c.call(server));
            ASSERT_EQ(service.requestCount(), 1u);
            const auto request = service.last();
            EXPECT_EQ(request.method, c.method);
            EXPECT_EQ(request.target, c.target);
            if (*c.body == '\0') {
                EXPECT_EQ(request.body.find('{'), std::string::npos) << request.body;
            } else {
                EXPECT_EQ(Json::parse(request.body), Json::parse(c.body)) << request.body;
            }
            EXPECT_NE(request.header("authorization").find(std::string("&auth=") + c.auth + "&"), std::string::npos)
                << "signed with the token " << c.auth;
        }
    }

    static Json body(const testing_service::RecordedRequest& request) { return Json::parse(request.body); }

    Kestrion::Server server;
};

} // namespace endpoint_testing
