#include "crypto/Base64.h"

#include <mbedtls/base64.h>

#include <algorithm>

namespace base64 {

std::size_t encodedSize(std::size_t n) { return n == 0 ? 0 : 4 * ((n + 2) / 3) + 1; }

std::size_t encode(const unsigned char* src, std::size_t srcLen, char* dst, std::size_t capacity)
{
    if (src == nullptr || dst == nullptr || srcLen == 0 || capacity < encodedSize(srcLen)) {
        return 0;
    }
    std::size_t written = 0;
    if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(dst), capacity, &written, src, srcLen) != 0) {
        return 0;
    }
    return written;
}

std::size_t decode(const char* text, std::size_t textLen, unsigned char* dst, std::size_t capacity)
{
    if (text == nullptr || dst == nullptr || textLen == 0) {
        return 0;
    }
    std::size_t written = 0;
    if (mbedtls_base64_decode(dst, capacity, &written, reinterpret_cast<const unsigned char*>(text), textLen) != 0) {
        return 0;
    }
    return written;
}

std::size_t decodedSizeEstimate(std::size_t n) { return n / 4 * 3 + n % 4 * 3 / 4; }

std::size_t decodedSize(const char* text, std::size_t textLen)
{
    if (text == nullptr || textLen == 0) {
        return 0;
    }
    std::size_t needed = 0;
    // With no destination the decoder only validates and reports the length it needs.
    const int rc = mbedtls_base64_decode(nullptr, 0, &needed, reinterpret_cast<const unsigned char*>(text), textLen);
    if (rc == MBEDTLS_ERR_BASE64_INVALID_CHARACTER) {
        return textLen;
    }
    return needed;
}

void translate(char* buffer, std::size_t len, std::string_view from, std::string_view to)
{
    const std::size_t pairs = std::min(from.size(), to.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        std::replace(buffer, buffer + len, from[i], to[i]);
    }
}

std::string encode(std::string_view bytes)
{
    if (bytes.empty()) {
        return {};
    }
    std::string text(encodedSize(bytes.size()), '\0');
    const std::size_t n =
        encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size());
    text.resize(n);
    return text;
}

std::optional<std::string> decode(std::string_view text)
{
    if (text.empty()) {
        return std::string();
    }
    std::size_t needed = decodedSize(text.data(), text.size());
    std::string bytes(std::max<std::size_t>(needed, 1), '\0');
    std::size_t written = 0;
    if (mbedtls_base64_decode(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), &written,
                              reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 0) {
        return std::nullopt;
    }
    bytes.resize(written);
    return bytes;
}

} // namespace base64

namespace base64url {

std::size_t encodedSize(std::size_t n) { return base64::encodedSize(n); }

std::size_t stripPadding(char* buffer, std::size_t capacity, std::size_t written)
{
    written = std::min(written, capacity);
    base64::translate(buffer, written, "+/", "-_");
    while (written > 0 && buffer[written - 1] == '=') {
        buffer[--written] = '\0';
    }
    return written;
}

std::size_t encode(const unsigned char* src, std::size_t srcLen, char* dst, std::size_t capacity)
{
    const std::size_t written = base64::encode(src, srcLen, dst, capacity);
    if (written == 0) {
        return 0;
    }
    return stripPadding(dst, capacity, written);
}

std::string toBase64(const char* text, std::size_t textLen)
{
    std::string result;
    result.reserve(textLen / 4 * 4 + 4);
    result.assign(text, textLen);
    base64::translate(result.data(), result.size(), "-_", "+/");
    while (result.size() % 4 != 0) {
        result.push_back('=');
    }
    return result;
}

std::size_t decode(const char* text, std::size_t textLen, unsigned char* dst, std::size_t capacity)
{
    if (text == nullptr || textLen == 0) {
        return 0;
    }
    const std::string standard = toBase64(text, textLen);
    return base64::decode(standard.data(), standard.size(), dst, capacity);
}

std::size_t decodedSizeEstimate(std::size_t n) { return base64::decodedSizeEstimate(n); }

std::size_t decodedSize(const char* text, std::size_t textLen)
{
    const std::size_t size = base64::decodedSize(text, textLen);
    if (textLen % 4 == 0 || size == 0) {
        return size;
    }
    return std::max(size - 1, decodedSizeEstimate(textLen));
}

std::string encode(std::string_view bytes)
{
    std::string text = base64::encode(bytes);
    text.resize(stripPadding(text.data(), text.size(), text.size()));
    return text;
}

std::optional<std::string> decode(std::string_view text)
{
    const std::string standard = toBase64(text.data(), text.size());
    return base64::decode(standard);
}

} // namespace base64url
