// Readers of the server URL texts that come from outside (sign-in replies, provisioning profiles): plain scans
// in one pass or a few, bounded in length, in place of backtracking pattern matches.
//
//   auto parts = EndpointText::ParseEndpoint("https://host/api/v2/");   // host "host", prefix "/api", version "v2"
//   auto page = EndpointText::ParseProvisioningPage("https://host/provision?file=x");   // file "x"
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace EndpointText {

// Longer end points and provisioning texts are refused unread.
constexpr std::size_t kMaxUrlLength = 4096;

struct Endpoint {
    std::string scheme; // "https://" when the text names none
    std::string host;
    std::string prefix; // with its leading "/", empty when none
    std::string version; // "v" and digits, empty when none
};
// [scheme up to its last "//"] host ["/vN" | "/prefix" ["/vN"]] ["/"], where the scheme begins with "h" and
// the prefix is the shortest that lets a version or the end follow. Empty when the text does not have that form
// or is longer than kMaxUrlLength.
std::optional<Endpoint> ParseEndpoint(std::string_view url);

// The first "h...//host" of a text: where it starts, the host (up to the next "/") and the end of its line.
struct SchemeHost {
    std::size_t start;
    std::size_t hostBegin;
    std::size_t hostEnd;
    std::size_t lineEnd; // the first line end after the host, or the end of the text
};
std::optional<SchemeHost> FindSchemeHost(std::string_view url);

// Whether a path begins with "/v", digits and "/" (it names its own API version).
bool NamesVersion(std::string_view path);
// The URL without a trailing "/v" and digits.
std::string WithoutTrailingVersion(const std::string& url);

// A provisioning page: [h...:]h...://host/provision[?file=value].
struct ProvisioningPage {
    std::string scheme;
    std::string host;
    std::string file; // empty when there is no "?file=" or it is empty
};
// Empty when the text does not have that form or is longer than kMaxUrlLength.
std::optional<ProvisioningPage> ParseProvisioningPage(std::string_view text);

} // namespace EndpointText
