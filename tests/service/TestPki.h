// Certificates made for one test run (Mbed TLS, EC P-256): a certificate authority and a server certificate
// it signs for 127.0.0.1 and "localhost". Trust the authority through NetworkAccess::SetCaBundle(caFile);
// a second TestPki is an authority the client does not know.
#pragma once
#include <string>

namespace testing_service {

struct TestPki {
    std::string caPem;
    std::string serverCertPem;
    std::string serverKeyPem;

    // Throws std::runtime_error when Mbed TLS fails.
    static TestPki Generate(const std::string& caName = "Kestrion Test CA");
    // Writes the authority's PEM to the file (for the CA-bundle setting).
    void writeCa(const std::string& path) const;
};

} // namespace testing_service
