// String helpers: splitting, prefix/suffix/substring tests (case-insensitive forms take a locale), case
// mapping, and UTF-8 <-> wide conversion (wide text is UTF-16, or UTF-32 where wchar_t has four bytes).
#pragma once
#include <cstddef>
#include <locale>
#include <string>
#include <vector>

namespace StringUtil {

// A token ends at each delimiter and at the end of the text, so "a," gives "a" and "" and the empty text
// gives one empty token; dropEmpty removes the empty tokens.
std::vector<std::string> Split(const std::string& text, char delimiter, bool dropEmpty);
std::vector<std::string> SplitAny(const std::string& text, const std::string& delimiters, bool dropEmpty);
std::vector<std::string> SplitAnyOf(const std::string& text, const std::vector<char>& delimiters, bool dropEmpty);
std::vector<std::wstring> SplitW(const std::wstring& text, wchar_t delimiter, bool dropEmpty);
std::vector<std::wstring> SplitAnyW(const std::wstring& text, const std::wstring& delimiters, bool dropEmpty);
std::vector<std::wstring> SplitAnyOfW(const std::wstring& text, const std::vector<wchar_t>& delimiters, bool dropEmpty);

bool StartsWith(const std::string& text, const std::string& prefix);
bool IStartsWith(const std::string& text, const std::string& prefix, const std::locale& locale);
bool EndsWith(const std::string& text, const std::string& suffix);
bool IEndsWith(const std::string& text, const std::string& suffix, const std::locale& locale);
bool Contains(const std::string& text, const std::string& needle);
bool IContains(const std::string& text, const std::string& needle, const std::locale& locale);
bool IEquals(const std::string& a, const std::string& b, const std::locale& locale);

// Byte by byte through the locale's ctype facet.
std::string ToUpper(std::string text, const std::locale& locale);
std::string ToLower(std::string text, const std::locale& locale);

// Outside text as a log line shows it: up to bytes bytes, cut before a UTF-8 continuation byte, then
// "... (N bytes)" with the whole size when it was cut.
constexpr std::size_t kLoggedTextBytes = 1024;
std::string LoggedPrefix(const std::string& text, std::size_t bytes = kLoggedTextBytes);

// Zero-terminated input; invalid sequences become U+FFFD; a failed conversion gives the empty string.
std::wstring Utf8ToWide(const char* text);
std::string WideToUtf8(const wchar_t* text);

} // namespace StringUtil
