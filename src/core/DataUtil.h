// Data, text and encoding helpers of the Utility namespace: property trees (INFO rendering for logs, merging,
// JSON), readable durations and sizes, unique names and UUIDs, SHA-1/SHA-256 in hex, URL encoding and query
// parsing, Base64, type-name demangling. No shared state; safe from any thread.
#pragma once
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>

namespace Utility {

// ---- property trees ----

// The tree in the INFO format, indented by 4 spaces per level, for log lines. Values under secret keys
// (tokens, passwords, secrets, keys, authorization) are replaced by "<redacted>".
std::string PtreeToInfo(const boost::property_tree::ptree& tree);
// True for a key whose value must never reach a log line.
bool IsSecretKey(const std::string& key);
// Puts every value of the source (interior nodes too) into the target at its dotted path.
void MergePtree(const boost::property_tree::ptree& source, boost::property_tree::ptree& target);
// Pretty-printed JSON through the system's JSON writer (see SetJsonWriter); throws json_parser_error.
void WriteJson(std::ostream& stream, const boost::property_tree::ptree& tree);
// Refuses (json_parser_error) a text nested deeper than kMaxJsonDepth before the recursive parse.
void ReadJson(std::istream& stream, boost::property_tree::ptree& tree);
// The deepest nesting of objects and arrays in a JSON text, counted without recursion (brackets inside strings
// do not count), so a reader can refuse a hostile text before it recurses.
std::size_t JsonNestingDepth(std::string_view text);
inline constexpr std::size_t kMaxJsonDepth = 256;

// The JSON writer behind WriteJson: (stream, tree, file name for messages, pretty). Core sits below the model
// library that holds the system's writer, so that library (or the start-up code) installs it here; until then
// Boost.PropertyTree's writer is used.
using JsonWriter = void (*)(std::ostream&, const boost::property_tree::ptree&, const std::string&, bool);
void SetJsonWriter(JsonWriter writer);

// ---- texts ----

// English words: "1 day, 2 hours, 5 minutes"; seconds only below a minute; no sign.
std::string DurationText(const boost::posix_time::time_duration& duration);
// The value scaled by base while it reaches it, with its unit: units ends with an empty entry.
std::string FormatScaled(int value, double base, const char* firstUnit, const char* const* units, int precision);
std::string FormatBytes(int value, int precision); // "1.50KB"
std::string FormatCount(int value, int precision); // "2.5M"
// The demangled type name, or the given name when it cannot be demangled.
std::string Demangle(const char* mangled);
float DegToRad(float degrees);
float RadToDeg(float radians);

// ---- identifiers and digests ----

// 19 random characters "xxxx-xxxx-xxxx-xxxx" (lower-case hex), or a local time stamp when no random name can
// be had.
std::wstring UniqueName();
// A random version-4 UUID, 36 lower-case characters.
std::string GenerateUuid();
// 40 lower-case hex digits of a SHA-1 digest of five 32-bit words.
std::string DigestToHex(const unsigned int (&digest)[5]);
std::string Sha1Hex(const std::string& text);
std::string Sha1HexOfPair(const std::string& first, const std::string& second);
// SHA-1 of the rest of the stream, which is rewound (state cleared, position 0); "" for a stream not good.
std::string Sha1HexOfStream(std::istream& stream);
std::array<uint8_t, 32> Sha256(const void* data, std::size_t length);
std::array<uint8_t, 32> Sha256(const std::string& text);
std::string BytesToHex(const std::array<uint8_t, 32>& digest);

// ---- URLs and Base64 ----

// Keeps A-Z, a-z and 0-9; every other byte becomes "%" and two upper-case hex digits.
std::string UrlEncode(const std::string& text);
// "+" becomes a space, "%" and two hex digits a byte; an incomplete or malformed escape stays as it is.
std::string UrlDecode(const std::string& text);
// The query of a URL: key = text before the first "=", value = the rest up to "&" (so "=" inside a value
// survives); a "#fragment" is not part of it. The first pair of a key wins.
std::map<std::string, std::string> ParseQuery(const std::string& url);
std::string Base64Encode(const void* data, std::size_t length);
std::string Base64UrlEncode(const void* data, std::size_t length);

} // namespace Utility
