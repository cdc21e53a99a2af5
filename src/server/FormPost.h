// A POST whose body is an application/x-www-form-urlencoded text, as OAuth2 token endpoints take it. The body
// never reaches a log line; the reply is read and its status interpreted as for every other request.
#pragma once
#include "server/NetworkAccess.h"

namespace NetworkAccess {

ptree FormPOST(const Credentials& credentials, const std::string& url, const std::string& formBody);

} // namespace NetworkAccess
