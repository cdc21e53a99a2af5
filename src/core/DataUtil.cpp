#include "core/DataUtil.h"

#include "core/Clock.h"
#include "core/JsonScan.h"
#include "core/TimeUtil.h"
#include "crypto/Base64.h"
#include "crypto/Sha256.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/info_parser.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/random/mersenne_twister.hpp>
#include <boost/uuid/detail/sha1.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <iomanip>
#include <istream>
#include <memory>
#include <sstream>

namespace Utility {

namespace pt = boost::property_tree;

// ---- property trees ----

bool IsSecretKey(const std::string& key)
{
    std::string lower;
    lower.reserve(key.size());
    for (char c : key) {
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    for (const char* word : {"token", "password", "passwd", "secret", "authorization", "passphrase", "cookie",
                             "credential", "apikey", "accesskey", "privatekey", "signingkey"}) {
        if (lower.find(word) != std::string::npos) {
            return true;
        }
    }
    // "key", "api_key", "private-key", "signingKey"; not "keyboard" or "monkey".
    if (lower.size() >= 3 && lower.compare(lower.size() - 3, 3, "key") == 0) {
        const std::size_t at = lower.size() - 3;
        return at == 0 || key[at - 1] == '_' || key[at - 1] == '-' || key[at - 1] == '.' || key[at] == 'K';
    }
    return false;
}

namespace {

void redact(pt::ptree& node, bool secret)
{
    if (secret && !node.data().empty()) {
        node.data() = "<redacted>";
    }
    for (auto& child : node) {
        redact(child.second, secret || IsSecretKey(child.first));
    }
}

void mergeNode(const pt::ptree& node, const std::string& path, pt::ptree& target)
{
    target.put(pt::ptree::path_type(path, '.'), node.data());
    for (const auto& child : node) {
        mergeNode(child.second, path.empty() ? child.first : path + "." + child.first, target);
    }
}

void boostJsonWriter(std::ostream& stream, const pt::ptree& tree, const std::string& /*filename*/, bool pretty)
{
    pt::write_json(stream, tree, pretty);
}

std::atomic<JsonWriter> jsonWriter{&boostJsonWriter};

} // namespace

std::string PtreeToInfo(const pt::ptree& tree)
{
    pt::ptree copy = tree;
    redact(copy, false);
    std::ostringstream stream;
    pt::write_info(stream, copy, pt::info_writer_make_settings(' ', 4));
    return stream.str();
}

void MergePtree(const pt::ptree& source, pt::ptree& target) { mergeNode(source, std::string(), target); }

void SetJsonWriter(JsonWriter writer) { jsonWriter.store(writer != nullptr ? writer : &boostJsonWriter); }

void WriteJson(std::ostream& stream, const pt::ptree& tree) { jsonWriter.load()(stream, tree, std::string(), true); }

void ReadJson(std::istream& stream, pt::ptree& tree)
{
    std::stringstream text;
    text << stream.rdbuf();
    if (JsonNestingDepth(text.view()) > kMaxJsonDepth) {
        BOOST_THROW_EXCEPTION(pt::json_parser_error("nested too deeply", std::string(), 0));
    }
    pt::read_json(text, tree);
}

std::size_t JsonNestingDepth(std::string_view text)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    JsonScan::OutsideStrings(text, [&](char c) {
        if (c == '{' || c == '[')
            deepest = std::max(deepest, ++depth);
        else if ((c == '}' || c == ']') && depth > 0)
            --depth;
    });
    return deepest;
}

// ---- texts ----

std::string DurationText(const boost::posix_time::time_duration& duration)
{
    const boost::posix_time::time_duration d = duration.is_negative() ? duration.invert_sign() : duration;
    const long long hours = d.hours();
    const long long totalSeconds = d.total_seconds();
    std::ostringstream out;
    if (hours > 23) {
        out << hours / 24 << (hours < 48 ? " day" : " days");
    }
    if (hours % 24 > 0) {
        if (hours > 24) {
            out << ", ";
        }
        out << hours % 24 << (hours % 24 == 1 ? " hour" : " hours");
    }
    if (d.minutes() > 0) {
        if (totalSeconds > 3600) {
            out << ", ";
        }
        out << d.minutes() << (d.minutes() < 2 ? " minute" : " minutes");
    }
    if (totalSeconds < 60) {
        out << d.seconds() << (d.seconds() == 1 ? " second" : " seconds");
    }
    return out.str();
}

std::string FormatScaled(int value, double base, const char* firstUnit, const char* const* units, int precision)
{
    double x = value;
    const char* unit = firstUnit;
    bool divided = false;
    for (const char* const* next = units; next != nullptr && *next != nullptr && **next != '\0'; ++next) {
        if (base > x) {
            break;
        }
        x /= base;
        unit = *next;
        divided = true;
    }
    std::ostringstream out;
    if (precision >= 0 && divided) {
        out << std::fixed << std::setprecision(precision);
    } else {
        x += 1e-8;
    }
    out << std::floor(x * 100) / 100 << unit;
    return out.str();
}

std::string FormatBytes(int value, int precision)
{
    static const char* const units[] = {"KB", "MB", "GB", ""};
    return FormatScaled(value, 1024, "B", units, precision);
}

std::string FormatCount(int value, int precision)
{
    static const char* const units[] = {"k", "M", ""};
    return FormatScaled(value, 1000, "", units, precision);
}

std::string Demangle(const char* mangled)
{
    if (mangled == nullptr) {
        return std::string();
    }
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

float DegToRad(float degrees) { return static_cast<float>(degrees * 3.141592653589793 / 180.0); }

float RadToDeg(float radians) { return static_cast<float>(radians * 180.0 / 3.141592653589793); }

// ---- identifiers and digests ----

std::wstring UniqueName()
{
    try {
        return boost::filesystem::unique_path("%%%%-%%%%-%%%%-%%%%").wstring();
    } catch (const boost::filesystem::filesystem_error&) {
        const std::string stamp = FormatTime(UtcToLocal(Kestrion::Clock::Now()), "%Y%m%d%H%M%s");
        return std::wstring(stamp.begin(), stamp.end());
    }
}

std::string GenerateUuid()
{
    boost::uuids::basic_random_generator<boost::random::mt19937> generator; // seeded afresh per call
    return boost::uuids::to_string(generator());
}

std::string DigestToHex(const unsigned int (&digest)[5])
{
    char text[41];
    for (int i = 0; i < 5; ++i) {
        std::snprintf(text + 8 * i, 9, "%08x", digest[i]);
    }
    return std::string(text, 40);
}

namespace {
std::string sha1Hex(boost::uuids::detail::sha1& sha)
{
    boost::uuids::detail::sha1::digest_type digest;
    sha.get_digest(digest);
    return DigestToHex(digest);
}
} // namespace

std::string Sha1Hex(const std::string& text)
{
    boost::uuids::detail::sha1 sha;
    sha.process_bytes(text.data(), text.size());
    return sha1Hex(sha);
}

std::string Sha1HexOfPair(const std::string& first, const std::string& second) { return Sha1Hex(first + second); }

std::string Sha1HexOfStream(std::istream& stream)
{
    if (!stream.good()) {
        return std::string();
    }
    boost::uuids::detail::sha1 sha;
    char buffer[4096];
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        sha.process_bytes(buffer, static_cast<std::size_t>(stream.gcount()));
    }
    stream.clear();
    stream.seekg(0);
    return sha1Hex(sha);
}

std::array<uint8_t, 32> Sha256(const void* data, std::size_t length)
{
    std::array<uint8_t, 32> out{};
    sha256::State state;
    sha256::init(state);
    if (length > 0) {
        sha256::update(state, static_cast<const unsigned char*>(data), length);
    }
    sha256::final(state, out.data());
    return out;
}

std::array<uint8_t, 32> Sha256(const std::string& text) { return Sha256(text.data(), text.size()); }

std::string BytesToHex(const std::array<uint8_t, 32>& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

// ---- URLs and Base64 ----

std::string UrlEncode(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        }
    }
    return out;
}

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
} // namespace

std::string UrlDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c; // also a "%" without two hex digits after it: kept as written
        }
    }
    return out;
}

std::map<std::string, std::string> ParseQuery(const std::string& url)
{
    std::map<std::string, std::string> result;
    // The fragment ends the query; a "?" inside the fragment is the fragment's text.
    const std::size_t hash = std::min(url.find('#'), url.size());
    const std::size_t question = url.find('?');
    if (question >= hash) {
        return result;
    }
    const std::string query = url.substr(question + 1, hash - question - 1);
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string part = query.substr(start, end - start);
        const std::size_t equals = part.find('=');
        const std::string key = UrlDecode(part.substr(0, equals));
        const std::string value = equals == std::string::npos ? std::string() : UrlDecode(part.substr(equals + 1));
        result.emplace(key, value);
        start = end + 1;
    }
    return result;
}

std::string Base64Encode(const void* data, std::size_t length)
{
    return base64::encode(std::string_view(static_cast<const char*>(data), length));
}

std::string Base64UrlEncode(const void* data, std::size_t length)
{
    return base64url::encode(std::string_view(static_cast<const char*>(data), length));
}

} // namespace Utility
