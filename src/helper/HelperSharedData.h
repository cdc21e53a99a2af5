// The shared-memory segment between the desktop client and the helper: a fixed 1688-byte record without
// pointers, mapped by both processes at arbitrary addresses. Every field after the lock word is read and
// written only while the lock is held (HelperLock).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace core::providers::impl {
struct GrabberInfo;
}

// A fixed-size copy of a GrabberInfo without its version: five NUL-terminated UTF-8 texts.
struct HelperGrabberBlock {
    char id[128];
    char name[128];
    char binary[256];
    char title[128];
    char url[1024];

    // The first byte of each text set to 0.
    void clear();
    // All bytes 0.
    void reset();
    // The block's application: the binary path when not empty, else the id.
    std::string applicationKey() const;

    // Fills the block from the record (clear first, then each text cut to its field at a character boundary).
    void assign(const core::providers::impl::GrabberInfo& info);
    // Sets id, name, binary, title and url of the record from the block; version is left as it is.
    void copyTo(core::providers::impl::GrabberInfo& info) const;

    // Copies text into a field of size bytes: at most size - 1 bytes, never ending inside a UTF-8 character,
    // then the terminator.
    static void copyText(char* field, size_t size, const std::string& text);
    // The text of a field up to its terminator (or its end, should the terminator be missing).
    static std::string readText(const char* field, size_t size);
};

struct HelperSharedData {
    enum State : int32_t { NotStarted = 0, Running = 1, Stopped = 2 };

    uint32_t lock; // 0 free, 1 held
    uint32_t urlRequests; // raised by the client per URL request
    uint32_t mouseCount; // raised by the helper per served activity request that saw mouse input
    uint32_t keyboardCount; // the same for keyboard input
    uint32_t activityRequests; // raised by the client per activity request
    HelperGrabberBlock grabber; // the last foreground application and URL written by the helper
    int32_t state; // State

    // The client's initial content: lock free, counters 0, block cleared, state 0.
    HelperSharedData();
};

static_assert(sizeof(HelperGrabberBlock) == 1664);
static_assert(offsetof(HelperGrabberBlock, id) == 0);
static_assert(offsetof(HelperGrabberBlock, name) == 128);
static_assert(offsetof(HelperGrabberBlock, binary) == 256);
static_assert(offsetof(HelperGrabberBlock, title) == 512);
static_assert(offsetof(HelperGrabberBlock, url) == 640);
static_assert(sizeof(HelperSharedData) == 1688);
static_assert(offsetof(HelperSharedData, lock) == 0);
static_assert(offsetof(HelperSharedData, urlRequests) == 4);
static_assert(offsetof(HelperSharedData, mouseCount) == 8);
static_assert(offsetof(HelperSharedData, keyboardCount) == 12);
static_assert(offsetof(HelperSharedData, activityRequests) == 16);
static_assert(offsetof(HelperSharedData, grabber) == 20);
static_assert(offsetof(HelperSharedData, state) == 1684);
