// File mappings backed by the paging file: unnamed ones by an anonymous memory file, named ones by
// <runtime>/NAME.shm, mapped shared.
#include "compat/win32/api/ipc.h"
#include "compat/win32/internal/failure.h"
#include "compat/win32/internal/fatal_signal.h"
#include "compat/win32/internal/ipc_named.h"
#include "compat/win32/internal/kernel_object.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace {

class Mapping : public compat::KernelObject {
public:
    ~Mapping() override
    {
        if (anonymous_ >= 0) ::close(anonymous_);
        // A named mapping's file goes with its last holder (NamedFile::release).
    }

    bool createAnonymous(uint64_t size)
    {
        anonymous_ = ::memfd_create("kestrion-mapping", MFD_CLOEXEC);
        if (anonymous_ < 0 || ::ftruncate(anonymous_, static_cast<off_t>(size)) != 0) {
            compat::ipc::setErrorFromErrno(errno);
            return false;
        }
        size_ = size;
        SetLastError(ERROR_SUCCESS);
        return true;
    }

    // Creates or opens; the last error is ERROR_ALREADY_EXISTS when the mapping existed.
    bool openNamed(const std::string& path, bool create, uint64_t size)
    {
        using Mode = compat::ipc::NamedFile::Mode;
        if (!file_.acquire(path, create ? Mode::CreateOrOpen : Mode::OpenExisting)) return false;
        bool created = file_.created();
        if (created) {
            // A new mapping reads as zeros, whatever a crashed holder left in the file.
            if (::ftruncate(file_.fd(), 0) != 0 || ::ftruncate(file_.fd(), static_cast<off_t>(size)) != 0) {
                compat::ipc::setErrorFromErrno(errno);
                return false;
            }
            file_.share();
        }
        struct stat st {};
        if (::fstat(file_.fd(), &st) != 0) {
            compat::ipc::setErrorFromErrno(errno);
            return false;
        }
        size_ = static_cast<uint64_t>(st.st_size);
        SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
        return true;
    }

    int fd() const { return anonymous_ >= 0 ? anonymous_ : file_.fd(); }
    // The file of a named mapping, empty for an unnamed one.
    const std::string& path() const { return file_.path(); }
    uint64_t size() const { return size_; }
    bool writable = true;

private:
    compat::ipc::NamedFile file_;
    int anonymous_ = -1;
    uint64_t size_ = 0;
};

struct View {
    size_t length;
    std::shared_ptr<Mapping> mapping; // a view keeps its mapping alive
};

struct Views {
    std::mutex mutex;
    std::map<uintptr_t, View> views;
};

Views& views()
{
    static Views* v = new Views; // outlives static destructors that unmap
    return *v;
}

HANDLE createMapping(HANDLE file, DWORD protect, DWORD high, DWORD low, const std::string& name, bool hasName)
{
    if (file != INVALID_HANDLE_VALUE) {
        // Only mappings of the paging file are part of the stand-in.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    uint64_t size = (static_cast<uint64_t>(high) << 32) | low;
    if (size == 0 || (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto mapping = std::make_shared<Mapping>();
    mapping->writable = protect == PAGE_READWRITE;
    if (!hasName) {
        if (!mapping->createAnonymous(size)) return nullptr;
    } else {
        std::string path = compat::ipc::objectPath(name, ".shm");
        if (path.empty() || !mapping->openNamed(path, true, size)) return nullptr;
    }
    DWORD error = GetLastError();
    HANDLE handle = compat::registerHandle(mapping);
    SetLastError(error);
    return handle;
}

HANDLE openMapping(DWORD access, const std::string& name)
{
    std::string path = compat::ipc::objectPath(name, ".shm");
    if (path.empty()) return nullptr;
    auto mapping = std::make_shared<Mapping>();
    if (!mapping->openNamed(path, false, 0)) return nullptr;
    mapping->writable = (access & FILE_MAP_WRITE) != 0;
    HANDLE handle = compat::registerHandle(mapping);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

} // namespace

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD high, DWORD low, LPCSTR name)
{
    if (compat::shouldFail("CreateFileMappingA")) return nullptr;
    return createMapping(file, protect, high, low, name ? name : "", name && *name);
}

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD high, DWORD low, LPCWSTR name)
{
    if (compat::shouldFail("CreateFileMappingW")) return nullptr;
    return createMapping(file, protect, high, low, compat::ipc::narrowName(name), name && *name);
}

HANDLE OpenFileMappingA(DWORD access, BOOL, LPCSTR name)
{
    if (compat::shouldFail("OpenFileMappingA")) return nullptr;
    return openMapping(access, name ? name : "");
}

HANDLE OpenFileMappingW(DWORD access, BOOL, LPCWSTR name)
{
    if (compat::shouldFail("OpenFileMappingW")) return nullptr;
    return openMapping(access, compat::ipc::narrowName(name));
}

LPVOID MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes)
{
    if (compat::shouldFail("MapViewOfFile")) return nullptr;
    auto mapping = compat::lookupHandleAs<Mapping>(handle);
    if (!mapping) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    bool write = (access & FILE_MAP_WRITE) != 0 && access != FILE_MAP_COPY;
    if ((write && !mapping->writable) || offset % static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) != 0 ||
        offset >= mapping->size() || (bytes != 0 && bytes > mapping->size() - offset)) {
        SetLastError(offset % static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) != 0 ? ERROR_INVALID_PARAMETER
                                                                                  : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    size_t length = bytes != 0 ? bytes : static_cast<size_t>(mapping->size() - offset);
    int prot = PROT_READ | (write || access == FILE_MAP_COPY ? PROT_WRITE : 0);
    int flags = access == FILE_MAP_COPY ? MAP_PRIVATE : MAP_SHARED;
    void* view = ::mmap(nullptr, length, prot, flags, mapping->fd(), static_cast<off_t>(offset));
    if (view == MAP_FAILED) {
        compat::ipc::setErrorFromErrno(errno);
        return nullptr;
    }
    // Another process may cut a named mapping's file short; a fault in the view then is mended, not fatal.
    if (!mapping->path().empty() && flags == MAP_SHARED) compat::fatal::addView(view, length, mapping->path().c_str());
    auto& v = views();
    std::lock_guard lock(v.mutex);
    v.views[reinterpret_cast<uintptr_t>(view)] = View{length, mapping};
    SetLastError(ERROR_SUCCESS);
    return view;
}

BOOL UnmapViewOfFile(LPCVOID base)
{
    if (compat::shouldFail("UnmapViewOfFile")) return FALSE;
    View view;
    {
        auto& v = views();
        std::lock_guard lock(v.mutex);
        auto it = v.views.find(reinterpret_cast<uintptr_t>(base));
        if (it == v.views.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        view = std::move(it->second);
        v.views.erase(it);
    }
    compat::fatal::removeView(const_cast<void*>(base));
    ::munmap(const_cast<void*>(base), view.length);
    return TRUE; // the mapping is released (outside the lock) with the view
}

BOOL FlushViewOfFile(LPCVOID base, SIZE_T bytes)
{
    if (compat::shouldFail("FlushViewOfFile")) return FALSE;
    auto& v = views();
    std::lock_guard lock(v.mutex);
    auto it = v.views.upper_bound(reinterpret_cast<uintptr_t>(base));
    if (it == v.views.begin()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    --it;
    uintptr_t start = reinterpret_cast<uintptr_t>(base);
    if (start >= it->first + it->second.length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t length = bytes ? bytes : it->first + it->second.length - start;
    uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    uintptr_t aligned = start & ~(page - 1);
    return ::msync(reinterpret_cast<void*>(aligned), length + (start - aligned), MS_SYNC) == 0 ? TRUE : FALSE;
}
