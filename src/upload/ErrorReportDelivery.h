// How an error report reaches the service: each compressed attachment is posted as a form to the "error_report"
// storage area under the ticket's prefix, then the report itself goes to "/error_reports", signed with the
// REST client (Server::PutErrorReport). One object serves one send (its storage keeps one ticket).
#pragma once
#include "server/S3Storage.h"

#include <istream>
#include <string>
#include <vector>

namespace Kestrion {

class ErrorReportDelivery {
public:
    ErrorReportDelivery();
    // Uploads the stream under the key and returns the stored key (prefix + key); throws on failure.
    std::string upload(const std::string& key, std::istream& input, std::streamoff length);
    // Posts the report; false after a network or server error (logged), other errors reach the caller.
    bool post(const std::string& classification, const std::string& details, const std::vector<std::string>& keys);

private:
    S3Storage storage_;
};

} // namespace Kestrion
