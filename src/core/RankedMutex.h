// A mutex with its rank from core/LockRank.h. In debug and sanitizer builds, and in any build made with the CMake
// option KESTRION_LOCK_RANK_CHECK, each thread keeps the ranked locks it holds: taking one that does not rank above
// all of them aborts and names both locks and where they were taken, so does taking again a lock the thread holds
// unless its type is recursive, and AssertNoLockHeld aborts at a point that blocks (a join, a request) while a
// Data lock is held. Every lock names the place it was taken at: a ranked mutex is only taken through LockGuard
// or UniqueLock (the standard's guards do not compile with it).
//
//   RankedMutex<> mutex_{LockRank::ServerClient};
//   LockGuard lock(mutex_);                 // records where it was taken
//   UniqueLock other(mutex_);               // the same, also where a condition's wait takes it again
#pragma once
#include "core/AfterLocks.h"
#include "core/LockRank.h"
#include "core/SourceLocation.h"

#include <mutex>
#include <type_traits>
#include <utility>

#if !defined(NDEBUG) || defined(KESTRION_SANITIZED) || defined(KESTRION_LOCK_RANK_CHECKED)
#define KESTRION_LOCK_RANK_CHECK 1
#else
#define KESTRION_LOCK_RANK_CHECK 0
#endif

namespace boost {
class recursive_mutex;
class recursive_timed_mutex;
} // namespace boost

namespace Kestrion {

// Whether a thread that holds the mutex may take it again: the standard's and Boost's recursive types, and a type
// of ours that says so with a static member kRecursive.
template <class Mutex>
inline constexpr bool kIsRecursiveMutex = requires { requires Mutex::kRecursive; };
template <>
inline constexpr bool kIsRecursiveMutex<std::recursive_mutex> = true;
template <>
inline constexpr bool kIsRecursiveMutex<std::recursive_timed_mutex> = true;
template <>
inline constexpr bool kIsRecursiveMutex<boost::recursive_mutex> = true;
template <>
inline constexpr bool kIsRecursiveMutex<boost::recursive_timed_mutex> = true;

inline constexpr bool kLockRankCheck = KESTRION_LOCK_RANK_CHECK;

namespace LockOrder {
// The calling thread's record of its ranked locks; always built, used by checked mutexes only.
// Aborts when the thread holds a lock of this rank or above, other than this one, or holds this one and it is
// not recursive.
void BeforeLock(const void* lock, LockRank rank, bool recursive, const SourceLocation& where);
void Locked(const void* lock, LockRank rank, const SourceLocation& where);
void Unlocked(const void* lock);
// Aborts when the calling thread holds a lock that may not be held while it blocks, naming it and `what`.
void CheckNoneHeld(const char* what, const SourceLocation& where);
} // namespace LockOrder

// At a point that blocks: aborts in checked builds when the calling thread holds a Data lock.
inline void AssertNoLockHeld(const char* what, const SourceLocation& where = SourceLocation::current())
{
    if constexpr (kLockRankCheck) LockOrder::CheckNoneHeld(what, where);
}

template <class Mutex, bool Checked>
class BasicRankedMutex {
public:
    explicit BasicRankedMutex(LockRank rank) : rank_(rank), holdsBack_(AfterLocks::HoldsBack(rank)) {}
    BasicRankedMutex(const BasicRankedMutex&) = delete;
    BasicRankedMutex& operator=(const BasicRankedMutex&) = delete;

    void lock(const SourceLocation& where)
    {
        if constexpr (Checked) LockOrder::BeforeLock(this, rank_, kIsRecursiveMutex<Mutex>, where);
        mutex_.lock();
        if (holdsBack_) AfterLocks::Taken();
        if constexpr (Checked) LockOrder::Locked(this, rank_, where);
    }
    bool try_lock(const SourceLocation& where = SourceLocation::current())
    {
        if (!mutex_.try_lock()) return false;
        if (holdsBack_) AfterLocks::Taken();
        if constexpr (Checked) LockOrder::Locked(this, rank_, where);
        return true;
    }
    void unlock()
    {
        const bool holdsBack = holdsBack_; // the mutex may be gone once another thread took it
        if constexpr (Checked) LockOrder::Unlocked(this);
        mutex_.unlock();
        if (holdsBack) AfterLocks::Released(); // may run calls held back under it
    }
    LockRank rank() const { return rank_; }

private:
    const LockRank rank_;
    const bool holdsBack_; // a lock that holds back the calls of core/AfterLocks.h
    Mutex mutex_;
};

template <class Mutex = std::mutex>
using RankedMutex = BasicRankedMutex<Mutex, kLockRankCheck>;

// A scope guard that tells a ranked mutex where it was taken; takes any other mutex as well.
template <class Mutex>
class [[nodiscard]] LockGuard {
public:
    explicit LockGuard(Mutex& mutex, const SourceLocation& where = SourceLocation::current())
        : mutex_(mutex)
    {
        if constexpr (requires { mutex.lock(where); })
            mutex.lock(where);
        else
            mutex.lock();
    }
    ~LockGuard() { mutex_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Mutex& mutex_;
};

// A movable lock of one mutex that tells a ranked mutex where it was taken, at its construction and at every
// later lock() (a condition variable's wait takes it again there): std::unique_lock's uses, with the place named.
template <class Mutex>
class [[nodiscard]] UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex, const SourceLocation& where = SourceLocation::current())
        : mutex_(&mutex), where_(where)
    {
        lock();
    }
    UniqueLock(Mutex& mutex, std::try_to_lock_t, const SourceLocation& where = SourceLocation::current())
        : mutex_(&mutex), where_(where)
    {
        try_lock();
    }
    // The calling thread holds the mutex already (taken at a place of its own).
    UniqueLock(Mutex& mutex, std::adopt_lock_t, const SourceLocation& where = SourceLocation::current())
        : mutex_(&mutex), where_(where), owns_(true)
    {}
    UniqueLock(Mutex& mutex, std::defer_lock_t, const SourceLocation& where = SourceLocation::current())
        : mutex_(&mutex), where_(where)
    {}
    UniqueLock(UniqueLock&& other) noexcept
        : mutex_(std::exchange(other.mutex_, nullptr)), where_(other.where_), owns_(std::exchange(other.owns_, false))
    {}
    UniqueLock& operator=(UniqueLock&& other) noexcept
    {
        if (this != &other) {
            if (owns_) mutex_->unlock();
            mutex_ = std::exchange(other.mutex_, nullptr);
            where_ = other.where_;
            owns_ = std::exchange(other.owns_, false);
        }
        return *this;
    }
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;
    ~UniqueLock()
    {
        if (owns_) mutex_->unlock();
    }

    void lock()
    {
        if constexpr (requires(Mutex& m, const SourceLocation& w) { m.lock(w); })
            mutex_->lock(where_);
        else
            mutex_->lock();
        owns_ = true;
    }
    bool try_lock()
    {
        if constexpr (requires(Mutex& m, const SourceLocation& w) { m.try_lock(w); })
            owns_ = mutex_->try_lock(where_);
        else
            owns_ = mutex_->try_lock();
        return owns_;
    }
    void unlock()
    {
        mutex_->unlock();
        owns_ = false;
    }
    bool owns_lock() const { return owns_; }
    explicit operator bool() const { return owns_; }
    Mutex* mutex() const { return mutex_; }

private:
    Mutex* mutex_;
    SourceLocation where_;
    bool owns_ = false;
};

} // namespace Kestrion
