// Events. A named event's state is a FIFO beside its file: one byte in it means signalled. Every holder keeps
// the FIFO open, so the byte lives as long as the event does.
#include "compat/win32/api/ipc.h"
#include "compat/win32/internal/failure.h"
#include "compat/win32/internal/ipc_named.h"
#include "compat/win32/internal/kernel_object.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

class Event : public compat::KernelObject {
public:
    virtual bool set() = 0;
    virtual bool reset() = 0;
};

class LocalEvent : public Event {
public:
    LocalEvent(bool manual, bool initial) : manual_(manual), signalled_(initial) {}

    DWORD wait(DWORD timeoutMs) override
    {
        std::unique_lock lock(mutex_);
        auto ready = [this] { return signalled_; };
        if (timeoutMs == INFINITE)
            changed_.wait(lock, ready);
        else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
            return WAIT_TIMEOUT;
        if (!manual_) signalled_ = false;
        return WAIT_OBJECT_0;
    }
    bool set() override
    {
        {
            std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        if (manual_)
            changed_.notify_all();
        else
            changed_.notify_one();
        return true;
    }
    bool reset() override
    {
        std::lock_guard lock(mutex_);
        signalled_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool manual_;
    bool signalled_;
};

class NamedEvent : public Event {
public:
    ~NamedEvent() override
    {
        if (fifo_ >= 0) ::close(fifo_);
        file_.release();
    }

    // Creates or opens the event; the last error is ERROR_ALREADY_EXISTS when it existed.
    bool open(const std::string& path, bool create, bool manual, bool initial)
    {
        using Mode = compat::ipc::NamedFile::Mode;
        fifoPath_ = path + ".fifo";
        if (!file_.acquire(path, create ? Mode::CreateOrOpen : Mode::OpenExisting, fifoPath_)) return false;
        bool created = file_.created();
        if (created) {
            ::unlink(fifoPath_.c_str());
            char kind = manual ? 'M' : 'A';
            if (::mkfifo(fifoPath_.c_str(), 0600) != 0 || ::ftruncate(file_.fd(), 0) != 0 ||
                ::pwrite(file_.fd(), &kind, 1, 0) != 1) {
                compat::ipc::setErrorFromErrno(errno);
                return false;
            }
        }
        fifo_ = ::open(fifoPath_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fifo_ < 0) {
            compat::ipc::setErrorFromErrno(errno);
            return false;
        }
        struct stat st {};
        if (::fstat(fifo_, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) {
            SetLastError(ERROR_ACCESS_DENIED); // not the FIFO its creator made
            return false;
        }
        if (created) {
            manual_ = manual;
            if (initial) signal();
            file_.share();
        } else {
            char kind = 'A';
            if (::pread(file_.fd(), &kind, 1, 0) == 1) manual_ = kind == 'M';
        }
        SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
        return true;
    }

    DWORD wait(DWORD timeoutMs) override
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == INFINITE ? 0 : timeoutMs);
        for (;;) {
            int waitMs = -1;
            if (timeoutMs != INFINITE) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                waitMs = left > 0 ? static_cast<int>(left) : 0;
            }
            pollfd p{fifo_, POLLIN, 0};
            int n = ::poll(&p, 1, waitMs);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                compat::ipc::setErrorFromErrno(errno);
                return WAIT_FAILED;
            }
            if (n == 0) return WAIT_TIMEOUT;
            if (manual_) return WAIT_OBJECT_0;
            char byte;
            if (::read(fifo_, &byte, 1) == 1) return WAIT_OBJECT_0;
            // Another waiter took the signal first: wait on for the rest of the time.
            if (timeoutMs != INFINITE && Clock::now() >= deadline) return WAIT_TIMEOUT;
        }
    }

    bool set() override
    {
        file_.lockSection();
        bool ok = signal();
        file_.unlockSection();
        return ok;
    }

    bool reset() override
    {
        char buffer[64];
        while (::read(fifo_, buffer, sizeof buffer) > 0) {
        }
        return true;
    }

private:
    // Leaves one byte in the FIFO unless one is there already (callers hold the section lock).
    bool signal()
    {
        pollfd p{fifo_, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1) return true;
        char byte = 1;
        return ::write(fifo_, &byte, 1) == 1;
    }

    compat::ipc::NamedFile file_;
    std::string fifoPath_;
    int fifo_ = -1;
    bool manual_ = false;
};

HANDLE createEvent(bool manual, bool initial, const std::string& name, bool hasName)
{
    if (!hasName) {
        SetLastError(ERROR_SUCCESS);
        return compat::registerHandle(std::make_shared<LocalEvent>(manual, initial));
    }
    std::string path = compat::ipc::objectPath(name, ".event");
    if (path.empty()) return nullptr;
    auto event = std::make_shared<NamedEvent>();
    if (!event->open(path, true, manual, initial)) return nullptr;
    DWORD error = GetLastError();
    HANDLE handle = compat::registerHandle(event);
    SetLastError(error);
    return handle;
}

HANDLE openEvent(const std::string& name)
{
    std::string path = compat::ipc::objectPath(name, ".event");
    if (path.empty()) return nullptr;
    auto event = std::make_shared<NamedEvent>();
    if (!event->open(path, false, false, false)) return nullptr;
    HANDLE handle = compat::registerHandle(event);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

} // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    if (compat::shouldFail("CreateEventA")) return nullptr;
    return createEvent(manualReset != FALSE, initialState != FALSE, name ? name : "", name && *name);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    if (compat::shouldFail("CreateEventW")) return nullptr;
    return createEvent(manualReset != FALSE, initialState != FALSE, compat::ipc::narrowName(name), name && *name);
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name)
{
    if (compat::shouldFail("OpenEventA")) return nullptr;
    return openEvent(name ? name : "");
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name)
{
    if (compat::shouldFail("OpenEventW")) return nullptr;
    return openEvent(compat::ipc::narrowName(name));
}

BOOL SetEvent(HANDLE handle)
{
    if (compat::shouldFail("SetEvent")) return FALSE;
    auto event = compat::lookupHandleAs<Event>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return event->set() ? TRUE : FALSE;
}

BOOL ResetEvent(HANDLE handle)
{
    if (compat::shouldFail("ResetEvent")) return FALSE;
    auto event = compat::lookupHandleAs<Event>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return event->reset() ? TRUE : FALSE;
}
