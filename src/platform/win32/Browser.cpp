#include "platform/win32/Browser.h"

#include "compat/win32/windows_api.h"
#include "core/Log.h"
#include "core/StringUtil.h"

#include <cstdint>

namespace Browser {

bool open(const std::string& url)
{
    // A URL that is no web address could name a program or a file; the shell would run or open it.
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
        LOG_ERROR("Refusing to open a URL that is no web address");
        return false;
    }
    const std::wstring wide = StringUtil::Utf8ToWide(url.c_str());
    const auto result =
        reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        LOG_ERROR("Unable to open the browser (" << result << ")");
        return false;
    }
    return true;
}

} // namespace Browser
