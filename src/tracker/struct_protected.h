// A value and the mutex that guards it; the value is reached only through a lock view.
//
//   stdxx::struct_protected<State> state;
//   auto view = state.lock();                 // takes the mutex
//   view->count++;
//   { stdxx::struct_protected<State>::unlocked gap(view); /* value not touched here */ }
//   view.lock().owns_lock();                  // the view's unique lock, e.g. for a condition variable
#pragma once
#include "core/RankedMutex.h"

#include <cassert>
#include <mutex>

namespace stdxx {

template <class T, class Mutex = std::mutex>
class struct_protected {
    template <class V, class Owner>
    class basic_locked {
    public:
        basic_locked(Owner& owner, const Kestrion::SourceLocation& where)
            : lock_(owner.mutex_, where), value_(&owner.value_)
        {}

        V* operator->() const
        {
            check();
            return value_;
        }
        V& operator*() const
        {
            check();
            return *value_;
        }
        bool owns_lock() const { return lock_.owns_lock(); }
        Kestrion::UniqueLock<Mutex>& lock() { return lock_; }

    private:
        void check() const { assert(this->owns_lock()); }

        Kestrion::UniqueLock<Mutex> lock_;
        V* value_;
    };

public:
    using locked = basic_locked<T, struct_protected>;
    using const_locked = basic_locked<const T, const struct_protected>;

    struct_protected() = default;
    explicit struct_protected(T value) : value_(std::move(value)) {}
    // For a mutex that is built with its rank.
    explicit struct_protected(Kestrion::LockRank rank) : mutex_(rank) {}
    struct_protected(const struct_protected&) = delete;
    struct_protected& operator=(const struct_protected&) = delete;

    // The view names the caller as the place the lock was taken.
    locked lock(const Kestrion::SourceLocation& where = Kestrion::SourceLocation::current())
    {
        return locked(*this, where);
    }
    const_locked lock(const Kestrion::SourceLocation& where = Kestrion::SourceLocation::current()) const
    {
        return const_locked(*this, where);
    }

    // Releases a view's lock for a scope and takes it again at the end.
    class unlocked {
    public:
        template <class View>
        explicit unlocked(View& view) : lock_(view.lock())
        {
            lock_.unlock();
        }
        ~unlocked() { lock_.lock(); }
        unlocked(const unlocked&) = delete;
        unlocked& operator=(const unlocked&) = delete;

    private:
        Kestrion::UniqueLock<Mutex>& lock_;
    };

private:
    mutable Mutex mutex_;
    T value_;
};

} // namespace stdxx
