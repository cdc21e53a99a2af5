#include "core/RankedMutex.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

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
    std::source_location where;
};

std::vector<Held>& held()
{
    thread_local std::vector<Held> locks;
    return locks;
}

void printPlace(const std::source_location& where)
{
    if (where.line() == 0)
        std::fprintf(stderr, "an unknown place");
    else
        std::fprintf(stderr, "%s:%u (%s)", where.file_name(), static_cast<unsigned>(where.line()),
                     where.function_name());
}

// Writes "<headline> <subject> at <where> while holding <lock> taken at <place>" and aborts.
[[noreturn]] void fail(const char* headline, const char* subject, const std::source_location& where,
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

void BeforeLock(const void* lock, LockRank rank, const std::source_location& where)
{
    const std::vector<Held>& locks = held();
    for (const Held& h : locks)
        if (h.lock == lock) return; // a recursive lock taken again: it does not wait
    for (const Held& h : locks)
        if (static_cast<int>(h.rank) >= static_cast<int>(rank))
            fail("lock order violation: taking", LockRankName(rank), where, h);
}

void Locked(const void* lock, LockRank rank, const std::source_location& where)
{
    held().push_back({lock, rank, where});
}

void Unlocked(const void* lock)
{
    std::vector<Held>& locks = held();
    for (auto it = locks.rbegin(); it != locks.rend(); ++it)
        if (it->lock == lock) {
            locks.erase(std::next(it).base());
            return;
        }
}

void CheckNoneHeld(const char* what, const std::source_location& where)
{
    for (const Held& h : held())
        if (!HeldWhileBlocking(h.rank)) fail("lock held while blocking:", what, where, h);
}

} // namespace LockOrder
} // namespace Kestrion
