// MultiByteToWideChar / WideCharToMultiByte for UTF-8. Wide text is UTF-16 or UTF-32, by sizeof(WCHAR).
// Invalid input becomes U+FFFD (one per maximal ill-formed subsequence), unless the *_ERR_INVALID_CHARS
// flag asks for failure with ERROR_NO_UNICODE_TRANSLATION.
#include "compat/win32/api/strings.h"
#include "compat/win32/internal/failure.h"

#include <cstring>
#include <cwchar>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool supportedCodePage(UINT codePage)
{
    return codePage == CP_UTF8 || codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP;
}

// Decodes one code point from UTF-8 at text[pos..end); advances pos. Returns false for an ill-formed
// subsequence (pos then skips its maximal subpart).
bool decodeUtf8(const unsigned char* text, size_t end, size_t& pos, char32_t& out)
{
    unsigned char lead = text[pos++];
    if (lead < 0x80) {
        out = lead;
        return true;
    }
    int extra;
    char32_t value;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    for (int i = 0; i < extra; ++i) {
        if (pos >= end) return false;
        unsigned char next = text[pos];
        if (next < low || next > high) return false;
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (next & 0x3F);
        ++pos;
    }
    out = value;
    return true;
}

// Decodes one code point from wide text; lone surrogates and values past U+10FFFF are ill-formed.
bool decodeWide(const WCHAR* text, size_t end, size_t& pos, char32_t& out)
{
    char32_t unit = static_cast<char32_t>(text[pos++]);
    if constexpr (sizeof(WCHAR) == 2) {
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (pos < end) {
                char32_t next = static_cast<char16_t>(text[pos]);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    ++pos;
                    out = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                    return true;
                }
            }
            return false;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        out = unit;
        return true;
    } else {
        if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF) return false;
        out = unit;
        return true;
    }
}

size_t encodeWide(char32_t cp, WCHAR* out)
{
    if constexpr (sizeof(WCHAR) == 2) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out[0] = static_cast<WCHAR>(0xD800 + (cp >> 10));
            out[1] = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
            return 2;
        }
    }
    out[0] = static_cast<WCHAR>(cp);
    return 1;
}

size_t encodeUtf8(char32_t cp, char* out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Shared driver: decodes the whole input, counts (and, with room, writes) the output units.
template <class In, class Out, class Decode, class Encode>
int convert(const In* input, size_t length, Out* output, int outputCount, bool failOnInvalid, Decode decode,
            Encode encode)
{
    size_t written = 0;
    Out units[4];
    size_t pos = 0;
    while (pos < length) {
        char32_t cp;
        if (!decode(input, length, pos, cp)) {
            if (failOnInvalid) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            cp = kReplacement;
        }
        size_t n = encode(cp, units);
        if (outputCount > 0) {
            if (written + n > static_cast<size_t>(outputCount)) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            std::memcpy(output + written, units, n * sizeof(Out));
        }
        written += n;
        if (written > 0x7FFFFFFF) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    return static_cast<int>(written);
}

} // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount, LPWSTR wide, int wideCount)
{
    if (compat::shouldFail("MultiByteToWideChar")) return 0;
    if (!supportedCodePage(codePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    if (!multiByte || multiByteCount == 0 || wideCount < 0 || (wideCount > 0 && !wide)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A count of -1 takes the text up to and including its terminating NUL.
    size_t length = multiByteCount < 0 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteCount);
    return convert(reinterpret_cast<const unsigned char*>(multiByte), length, wide, wideCount,
                   (flags & MB_ERR_INVALID_CHARS) != 0, decodeUtf8, encodeWide);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte, int multiByteCount,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar)
{
    if (compat::shouldFail("WideCharToMultiByte")) return 0;
    if (!supportedCodePage(codePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // For UTF-8 both must be null, as documented.
    if (defaultChar || usedDefaultChar) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!wide || wideCount == 0 || multiByteCount < 0 || (multiByteCount > 0 && !multiByte)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t length = wideCount < 0 ? std::wcslen(wide) + 1 : static_cast<size_t>(wideCount);
    return convert(wide, length, multiByte, multiByteCount, (flags & WC_ERR_INVALID_CHARS) != 0, decodeWide,
                   encodeUtf8);
}
