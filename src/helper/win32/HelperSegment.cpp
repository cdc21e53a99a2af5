#include "helper/win32/HelperSegment.h"

#include "compat/win32/windows_api.h"
#include "core/Log.h"
#include "helper/win32/HelperSecurity.h"

#include <new>

namespace {

// The text says what was wrong, to follow "cannot be opened: " or the like.
[[noreturn]] void fail(const std::string& text, DWORD code)
{
    BOOST_THROW_EXCEPTION(HelperSegment::Error(boost::interprocess::error_info(static_cast<int>(code)),
                                               (text + " (system error " + std::to_string(code) + ")").c_str()));
}

} // namespace

HelperSegment::~HelperSegment() { close(); }

void HelperSegment::open(const std::string& name)
{
    close();
    name_ = name;
    mapping_ = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    if (!mapping_) {
        DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED) fail("it belongs to another user or is open to others", code);
        if (code == ERROR_FILE_NOT_FOUND) fail("no client created it", code);
        fail("it cannot be opened", code);
    }
    map("open");
}

void HelperSegment::create(const std::string& name)
{
    close();
    name_ = name;
    OwnerOnlySecurity security;
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, security.get(), PAGE_READWRITE, 0, sizeof(HelperSharedData),
                                  name.c_str());
    if (!mapping_) {
        DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED) fail("it belongs to another user or is open to others", code);
        fail("it cannot be created", code);
    }
    map("create");
    new (view_) HelperSharedData();
}

void HelperSegment::map(const char* side)
{
    // Asking for the whole record fails when the mapping is smaller than the segment.
    view_ = MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(HelperSharedData));
    if (!view_) {
        DWORD code = GetLastError();
        CloseHandle(mapping_);
        mapping_ = nullptr;
        if (code == ERROR_ACCESS_DENIED)
            fail("it is smaller than the " + std::to_string(sizeof(HelperSharedData)) + " bytes of the segment",
                 code);
        fail(std::string("it cannot be mapped to ") + side, code);
    }
    data_ = static_cast<HelperSharedData*>(view_);
}

bool HelperSegment::exists(const std::string& name)
{
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    if (!mapping) return false;
    CloseHandle(mapping);
    return true;
}

void HelperSegment::close()
{
    if (mapping_) CloseHandle(mapping_);
    mapping_ = nullptr;
    data_ = nullptr;
    if (view_) UnmapViewOfFile(view_);
    view_ = nullptr;
}
