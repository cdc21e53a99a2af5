#include "helper/win32/HelperSegment.h"

#include "compat/win32/windows_api.h"
#include "core/Log.h"
#include "helper/win32/HelperSecurity.h"

#include <new>

namespace {

// The text says what was wrong, to follow "cannot be opened: " or the like.
[[noreturn]] void fail(const std::string& text, DWORD code)
{
    // The text alone: with an error_info the exception's what() would be the system's text instead.
    BOOST_THROW_EXCEPTION(HelperSegment::Error((text + " (system error " + std::to_string(code) + ")").c_str()));
}

} // namespace

HelperSegment::~HelperSegment() { close(); }

void HelperSegment::open(const std::string& name)
{
    close();
    name_ = name;
    mapping_.reset(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()));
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
    mapping_.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, security.get(), PAGE_READWRITE, 0, sizeof(HelperSharedData),
                                      name.c_str()));
    if (!mapping_) {
        DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED) fail("it belongs to another user or is open to others", code);
        fail("it cannot be created", code);
    }
    map("create");
    new (view_.get()) HelperSharedData();
}

void HelperSegment::map(const char* side)
{
    // Asking for the whole record fails when the mapping is smaller than the segment.
    view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(HelperSharedData)));
    if (!view_) {
        DWORD code = GetLastError();
        mapping_.reset();
        if (code == ERROR_ACCESS_DENIED)
            fail("it is smaller than the " + std::to_string(sizeof(HelperSharedData)) + " bytes of the segment", code);
        fail(std::string("it cannot be mapped to ") + side, code);
    }
    data_ = static_cast<HelperSharedData*>(view_.get());
}

bool HelperSegment::exists(const std::string& name)
{
    return static_cast<bool>(win32::ScopedHandle(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str())));
}

void HelperSegment::close()
{
    data_ = nullptr;
    view_.reset();
    mapping_.reset();
}
