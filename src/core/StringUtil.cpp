#include "core/StringUtil.h"

#include <algorithm>
#include <memory>

namespace StringUtil {
namespace {

template <class Char, class IsDelimiter>
std::vector<std::basic_string<Char>> splitBy(const std::basic_string<Char>& text, bool dropEmpty,
                                             IsDelimiter isDelimiter)
{
    std::vector<std::basic_string<Char>> tokens;
    std::basic_string<Char> token;
    for (Char c : text) {
        if (isDelimiter(c)) {
            if (!dropEmpty || !token.empty()) tokens.push_back(token);
            token.clear();
        } else {
            token.push_back(c);
        }
    }
    // The end of the text closes one more token.
    if (!dropEmpty || !token.empty()) tokens.push_back(token);
    return tokens;
}

bool sameIgnoringCase(char a, char b, const std::ctype<char>& ctype) { return ctype.toupper(a) == ctype.toupper(b); }

} // namespace

std::vector<std::string> Split(const std::string& text, char delimiter, bool dropEmpty)
{
    return splitBy(text, dropEmpty, [delimiter](char c) { return c == delimiter; });
}

std::vector<std::string> SplitAny(const std::string& text, const std::string& delimiters, bool dropEmpty)
{
    return splitBy(text, dropEmpty, [&delimiters](char c) { return delimiters.find(c) != std::string::npos; });
}

std::vector<std::string> SplitAnyOf(const std::string& text, const std::vector<char>& delimiters, bool dropEmpty)
{
    return splitBy(text, dropEmpty, [&delimiters](char c) {
        return std::find(delimiters.begin(), delimiters.end(), c) != delimiters.end();
    });
}

std::vector<std::wstring> SplitW(const std::wstring& text, wchar_t delimiter, bool dropEmpty)
{
    return splitBy(text, dropEmpty, [delimiter](wchar_t c) { return c == delimiter; });
}

std::vector<std::wstring> SplitAnyW(const std::wstring& text, const std::wstring& delimiters, bool dropEmpty)
{
    return splitBy(text, dropEmpty, [&delimiters](wchar_t c) { return delimiters.find(c) != std::wstring::npos; });
}

std::vector<std::wstring> SplitAnyOfW(const std::wstring& text, const std::vector<wchar_t>& delimiters, bool dropEmpty)
{
    return splitBy(text, dropEmpty, [&delimiters](wchar_t c) {
        return std::find(delimiters.begin(), delimiters.end(), c) != delimiters.end();
    });
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0 && text.size() >= prefix.size();
}

bool IStartsWith(const std::string& text, const std::string& prefix, const std::locale& locale)
{
    if (text.size() < prefix.size()) return false;
    const auto& ctype = std::use_facet<std::ctype<char>>(locale);
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [&ctype](char a, char b) { return sameIgnoringCase(a, b, ctype); });
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    if (suffix.size() > text.size()) return false;
    return text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IEndsWith(const std::string& text, const std::string& suffix, const std::locale& locale)
{
    if (text.size() < suffix.size()) return false;
    const auto& ctype = std::use_facet<std::ctype<char>>(locale);
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [&ctype](char a, char b) { return sameIgnoringCase(a, b, ctype); });
}

bool Contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

bool IContains(const std::string& text, const std::string& needle, const std::locale& locale)
{
    if (needle.empty()) return true;
    const auto& ctype = std::use_facet<std::ctype<char>>(locale);
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [&ctype](char a, char b) { return sameIgnoringCase(a, b, ctype); }) != text.end();
}

bool IEquals(const std::string& a, const std::string& b, const std::locale& locale)
{
    if (a.size() != b.size()) return false;
    const auto& ctype = std::use_facet<std::ctype<char>>(locale);
    return std::equal(a.begin(), a.end(), b.begin(),
                      [&ctype](char x, char y) { return sameIgnoringCase(x, y, ctype); });
}

std::string ToUpper(std::string text, const std::locale& locale)
{
    const auto& ctype = std::use_facet<std::ctype<char>>(locale);
    ctype.toupper(text.data(), text.data() + text.size());
    return text;
}

std::string ToLower(std::string text, const std::locale& locale)
{
    const auto& ctype = std::use_facet<std::ctype<char>>(locale);
    ctype.tolower(text.data(), text.data() + text.size());
    return text;
}

std::string LoggedPrefix(const std::string& text, std::size_t bytes)
{
    if (text.size() <= bytes) return text;
    std::size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

} // namespace StringUtil
