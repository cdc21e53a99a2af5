// UTF-8 <-> wide text through the system's code-page conversion.
#include "core/StringUtil.h"

#include "compat/win32/windows_api.h"

#include <memory>

namespace StringUtil {

std::wstring Utf8ToWide(const char* text)
{
    if (!text) return std::wstring();
    int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (size <= 0) return std::wstring();
    auto buffer = std::make_unique<WCHAR[]>(static_cast<size_t>(size));
    MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer.get(), size);
    return std::wstring(buffer.get());
}

std::string WideToUtf8(const wchar_t* text)
{
    if (!text) return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    auto buffer = std::make_unique<char[]>(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer.get(), size, nullptr, nullptr);
    return std::string(buffer.get());
}

} // namespace StringUtil
