// Base64 (standard alphabet, "=" padding) and base64url (URL-safe alphabet, no padding) over caller-owned
// buffers. Results are the number of bytes or characters written; 0 means failure and is also the result for an
// empty input. Nothing throws and nothing is logged.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base64 {

// Encodes srcLen bytes into dst and stores a terminating zero after the text. Returns the characters written
// (without the zero); 0 when capacity is below encodedSize(srcLen) or the source is empty.
std::size_t encode(const unsigned char* src, std::size_t srcLen, char* dst, std::size_t capacity);
// 4 * ceil(n / 3) + 1 (room for the terminating zero); 0 for n == 0.
std::size_t encodedSize(std::size_t n);

// Decodes text into dst. Line breaks (LF, CR LF) and spaces before a line end are skipped. Returns the bytes
// written; 0 for invalid text, a capacity that is too small, or an empty text.
std::size_t decode(const char* text, std::size_t textLen, unsigned char* dst, std::size_t capacity);
// n * 3 / 4, rounded down.
std::size_t decodedSizeEstimate(std::size_t n);
// The exact decoded length of a valid text; textLen itself when the text holds an invalid character.
std::size_t decodedSize(const char* text, std::size_t textLen);

// In place, for each i in order: every byte equal to from[i] becomes to[i]. from and to have the same length.
void translate(char* buffer, std::size_t len, std::string_view from, std::string_view to);

// String forms of the above. encode gives "" for an empty input; decode gives nullopt for invalid text and ""
// for an empty one.
std::string encode(std::string_view bytes);
std::optional<std::string> decode(std::string_view text);

} // namespace base64

namespace base64url {

// base64::encode, then stripPadding: the unpadded length, or 0.
std::size_t encode(const unsigned char* src, std::size_t srcLen, char* dst, std::size_t capacity);
// Same as base64::encodedSize.
std::size_t encodedSize(std::size_t n);
// toBase64 of the text, then base64::decode. Text already in the standard alphabet or padded is accepted too.
std::size_t decode(const char* text, std::size_t textLen, unsigned char* dst, std::size_t capacity);
// n * 3 / 4, rounded down.
std::size_t decodedSizeEstimate(std::size_t n);
// base64::decodedSize of the text as given; when n is not a multiple of 4, the larger of that minus 1 and
// n * 3 / 4. Never below the length decode produces.
std::size_t decodedSize(const char* text, std::size_t textLen);

// Translates "+/" to "-_" in the written text, then replaces each trailing "=" by a zero byte.
// Returns the shortened length.
std::size_t stripPadding(char* buffer, std::size_t capacity, std::size_t written);
// The text with "-_" translated to "+/" and "=" appended until its length is a multiple of 4.
std::string toBase64(const char* text, std::size_t textLen);

std::string encode(std::string_view bytes);
std::optional<std::string> decode(std::string_view text);

} // namespace base64url
