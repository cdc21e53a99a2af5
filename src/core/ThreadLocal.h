// stdxx::thread_local_t: one value of T per thread, created on the thread's first access and destroyed when
// the thread ends, or when the object is destroyed (then every thread's value is destroyed, on the
// destroying thread). Backed by fibre-local storage: one index per object.
#pragma once
#include <exception>
#include <functional>
#include <memory>

namespace stdxx {

// The calling thread's value could not be stored.
class thread_local_error : public std::exception {
public:
    ~thread_local_error() noexcept override = default;
};

namespace detail {

class thread_local_impl_base {
public:
    virtual ~thread_local_impl_base() = default;
    // The calling thread's value, created on first access.
    virtual void* create() = 0;
};

class thread_local_impl final : public thread_local_impl_base {
public:
    thread_local_impl(std::function<void*()> factory, std::function<void(void*)> deleter);
    ~thread_local_impl() override;
    thread_local_impl(const thread_local_impl&) = delete;
    thread_local_impl& operator=(const thread_local_impl&) = delete;
    void* create() override;

private:
    unsigned int index_;
    std::function<void*()> factory_;
    std::function<void(void*)> deleter_;
};

} // namespace detail

template <class T>
class thread_local_t {
public:
    using Factory = T* (*)();
    using Deleter = void (*)(T*);

    thread_local_t(Factory factory, Deleter deleter)
        : impl_(std::make_unique<detail::thread_local_impl>(
              [factory]() -> void* { return factory(); }, [deleter](void* value) { deleter(static_cast<T*>(value)); }))
    {}
    thread_local_t(const thread_local_t&) = delete;
    thread_local_t& operator=(const thread_local_t&) = delete;

    // The calling thread's value; throws thread_local_error when it cannot be stored.
    T* get() { return static_cast<T*>(impl_->create()); }

private:
    std::unique_ptr<detail::thread_local_impl_base> impl_;
};

} // namespace stdxx
