#include "server/EndpointText.h"

#include <vector>

namespace EndpointText {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// "." of the URL forms stops at these.
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

bool hasLineEnd(std::string_view text)
{
    for (const char c : text)
        if (isLineEnd(c)) return true;
    return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where a trailing "/v" and digits (and at most one "/" after them) begins; npos when the text has none.
std::size_t versionTailStart(std::string_view text)
{
    std::size_t end = text.size();
    if (end > 0 && text[end - 1] == '/') --end;
    std::size_t digits = end;
    while (digits > 0 && isDigit(text[digits - 1])) --digits;
    if (digits == end || digits < 2 || text[digits - 1] != 'v' || text[digits - 2] != '/') return npos;
    return digits - 2;
}

// "v" and the digits of a version tail.
std::string versionOf(std::string_view tail)
{
    tail.remove_prefix(1);
    if (tail.back() == '/') tail.remove_suffix(1);
    return std::string(tail);
}

// What follows the scheme: host ["/vN" | "/prefix" ["/vN"]] ["/"].
std::optional<Endpoint> parseAfterScheme(std::string_view rest)
{
    const std::size_t slash = rest.find('/');
    if (slash == 0 || rest.empty()) return std::nullopt;
    Endpoint parts;
    parts.host = std::string(rest.substr(0, slash));
    if (slash == npos) return parts;
    const std::string_view tail = rest.substr(slash);
    if (versionTailStart(tail) == 0) {
        parts.version = versionOf(tail);
        return parts;
    }
    // The shortest prefix after which a version tail, a last "/" or the end follows.
    const std::string_view path = tail.substr(1);
    const std::size_t versionAt = versionTailStart(path);
    std::size_t length = path.size();
    if (versionAt != npos && versionAt >= 1)
        length = versionAt;
    else if (path.size() >= 2 && path.back() == '/')
        length = path.size() - 1;
    if (length >= 1 && !hasLineEnd(path.substr(0, length))) {
        parts.prefix = "/" + std::string(path.substr(0, length));
        if (length == versionAt) parts.version = versionOf(path.substr(length));
        return parts;
    }
    if (tail == "/") return parts;
    return std::nullopt;
}

} // namespace

std::optional<Endpoint> ParseEndpoint(std::string_view url)
{
    if (url.size() > kMaxUrlLength) return std::nullopt;
    // A scheme runs from an "h" to the last "//" that a host and the rest can follow, on one line.
    if (!url.empty() && url[0] == 'h') {
        std::size_t lineEnd = 1;
        while (lineEnd < url.size() && !isLineEnd(url[lineEnd])) ++lineEnd;
        for (std::size_t k = lineEnd; k-- > 2;) {
            if (url[k] != '/' || k + 1 >= url.size() || url[k + 1] != '/') continue;
            if (auto parts = parseAfterScheme(url.substr(k + 2))) {
                parts->scheme = std::string(url.substr(0, k + 2));
                return parts;
            }
        }
    }
    auto parts = parseAfterScheme(url);
    if (parts) parts->scheme = "https://";
    return parts;
}

std::optional<SchemeHost> FindSchemeHost(std::string_view url)
{
    const std::size_t n = url.size();
    // lastDoubleSlash[x]: the last "//" before x that a host follows; nextLineEnd[x]: the first line end at or
    // after x.
    std::vector<std::size_t> lastDoubleSlash(n + 1, npos);
    for (std::size_t x = 1; x <= n; ++x) {
        const std::size_t k = x - 1;
        const bool good = url[k] == '/' && k + 2 < n && url[k + 1] == '/' && url[k + 2] != '/';
        lastDoubleSlash[x] = good ? k : lastDoubleSlash[x - 1];
    }
    std::vector<std::size_t> nextLineEnd(n + 1, n);
    for (std::size_t x = n; x-- > 0;) nextLineEnd[x] = isLineEnd(url[x]) ? x : nextLineEnd[x + 1];

    for (std::size_t start = 0; start + 1 < n; ++start) {
        if (url[start] != 'h') continue;
        const std::size_t k = lastDoubleSlash[nextLineEnd[start + 1]];
        if (k == npos || k < start + 2) continue;
        SchemeHost found{start, k + 2, k + 2, n};
        while (found.hostEnd < n && url[found.hostEnd] != '/') ++found.hostEnd;
        found.lineEnd = nextLineEnd[found.hostEnd];
        return found;
    }
    return std::nullopt;
}

bool NamesVersion(std::string_view path)
{
    if (path.size() < 4 || path[0] != '/' || path[1] != 'v') return false;
    std::size_t at = 2;
    while (at < path.size() && isDigit(path[at])) ++at;
    return at > 2 && at < path.size() && path[at] == '/';
}

std::string WithoutTrailingVersion(const std::string& url)
{
    std::size_t digits = url.size();
    while (digits > 0 && isDigit(url[digits - 1])) --digits;
    if (digits == url.size() || digits < 2 || url[digits - 1] != 'v' || url[digits - 2] != '/') return url;
    return url.substr(0, digits - 2);
}

std::optional<ProvisioningPage> ParseProvisioningPage(std::string_view text)
{
    const std::size_t n = text.size();
    if (n > kMaxUrlLength || n == 0 || text[0] != 'h') return std::nullopt;
    static constexpr std::string_view kPage = "/provision";
    static constexpr std::string_view kFile = "?file=";
    const std::size_t lastLineEnd = [&] {
        for (std::size_t x = n; x-- > 0;)
            if (isLineEnd(text[x])) return x;
        return npos;
    }();
    // After "://" at j: host "/provision" and nothing, or "?file=" and a value on one line.
    const auto pageAfter = [&](std::size_t j) -> std::optional<ProvisioningPage> {
        const std::size_t hostBegin = j + 3;
        const std::size_t slash = text.find('/', hostBegin);
        if (slash == npos || slash == hostBegin || text.substr(slash, kPage.size()) != kPage) return std::nullopt;
        const std::size_t rest = slash + kPage.size();
        ProvisioningPage page;
        page.host = std::string(text.substr(hostBegin, slash - hostBegin));
        if (rest == n) return page;
        if (text.substr(rest, kFile.size()) != kFile || (lastLineEnd != npos && lastLineEnd >= rest))
            return std::nullopt;
        page.file = std::string(text.substr(rest + kFile.size()));
        return page;
    };
    // Every "://" after which a page follows.
    std::vector<std::size_t> separators;
    for (std::size_t at = text.find("://"); at != npos; at = text.find("://", at + 1))
        if (pageAfter(at)) separators.push_back(at);
    // The scheme starts at schemeAt with an "h" and ends at the first of them, on the same line.
    const auto pageFrom = [&](std::size_t schemeAt) -> std::optional<ProvisioningPage> {
        if (schemeAt >= n || text[schemeAt] != 'h') return std::nullopt;
        std::size_t lineEnd = schemeAt + 1;
        while (lineEnd < n && !isLineEnd(text[lineEnd])) ++lineEnd;
        for (const std::size_t j : separators) {
            if (j < schemeAt + 1) continue;
            if (j > lineEnd) return std::nullopt;
            auto page = pageAfter(j);
            page->scheme = std::string(text.substr(schemeAt, j - schemeAt));
            return page;
        }
        return std::nullopt;
    };
    // An optional leading "h...:" comes first, shortest first.
    for (std::size_t colon = 1; colon < n && !isLineEnd(text[colon]); ++colon) {
        if (text[colon] != ':') continue;
        if (auto page = pageFrom(colon + 1)) return page;
    }
    return pageFrom(0);
}

} // namespace EndpointText
