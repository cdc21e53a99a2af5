#include "core/RankedMutex.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Kestrion {

const char* LockRankName(LockRank rank)
{
    switch (rank) {
#define KESTRION_LOCK_RANK_NAME(name, kind)                                                                            \
    case LockRank::name: return #name;
        KESTRION_LOCK_RANKS(KESTRION_LOCK_RANK_NAME)
#undef KESTRION_LOCK_RANK_NAME
    }
    return "?";
}

bool HeldWhileBlocking(LockRank rank)
{
    switch (rank) {
#define KESTRION_LOCK_RANK_KIND(name, kind)                                                                            \
    case LockRank::name: return #kind[0] == 'S';
        KESTRION_LOCK_RANKS(KESTRION_LOCK_RANK_KIND)
#undef KESTRION_LOCK_RANK_KIND
    }
    return false;
}

namespace LockOrder {
namespace {

struct Held {
    const void* lock;
    LockRank rank;
    SourceLocation where;
};

// Trivially destructible, so that locks taken by static destructors after the thread's end still find it.
struct HeldLocks {
    static constexpr int kMax = 64;
    Held locks[kMax];
    int count = 0;
    Held* begin() { return locks; }
    Held* end() { return locks + count; }
};

HeldLocks& held()
{
    thread_local HeldLocks locks;
    return locks;
}

void printPlace(const SourceLocation& where)
{
    if (where.line() == 0)
        std::fprintf(stderr, "an unknown place");
    else
        std::fprintf(stderr, "%s:%u (%s)", where.file_name(), static_cast<unsigned>(where.line()),
                     where.function_name());
}

// Writes "<headline> <subject> at <where> while holding <lock> taken at <place>" and aborts.
[[noreturn]] void fail(const char* headline, const char* subject, const SourceLocation& where,
                       const Held& holding)
{
    std::fprintf(stderr, "%s %s at ", headline, subject);
    printPlace(where);
    std::fprintf(stderr, " while holding %s taken at ", LockRankName(holding.rank));
    printPlace(holding.where);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    std::abort();
}

} // namespace

void BeforeLock(const void* lock, LockRank rank, bool recursive, const SourceLocation& where)
{
    HeldLocks& locks = held();
    for (const Held& h : locks)
        if (h.lock == lock) {
            if (recursive) return; // taken again: it does not wait
            fail("lock taken again by its holder: taking", LockRankName(rank), where, h); // it would wait forever
        }
    for (const Held& h : locks)
        if (static_cast<int>(h.rank) >= static_cast<int>(rank))
            fail("lock order violation: taking", LockRankName(rank), where, h);
}

void Locked(const void* lock, LockRank rank, const SourceLocation& where)
{
    HeldLocks& locks = held();
    if (locks.count == HeldLocks::kMax) {
        std::fprintf(stderr, "lock order check: more than %d locks held at once\n", HeldLocks::kMax);
        std::abort();
    }
    locks.locks[locks.count++] = {lock, rank, where};
}

void Unlocked(const void* lock)
{
    HeldLocks& locks = held();
    for (int i = locks.count - 1; i >= 0; --i)
        if (locks.locks[i].lock == lock) {
            std::copy(locks.locks + i + 1, locks.locks + locks.count, locks.locks + i);
            --locks.count;
            return;
        }
}

void CheckNoneHeld(const char* what, const SourceLocation& where)
{
    for (const Held& h : held())
        if (!HeldWhileBlocking(h.rank)) fail("lock held while blocking:", what, where, h);
}

} // namespace LockOrder
} // namespace Kestrion
