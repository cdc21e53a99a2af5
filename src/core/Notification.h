// An observer of one call signature. notify() packs its arguments into one call and hands one delivery per
// subscriber to the object's dispatcher, which runs it now or later, on a thread of its choice. Subscribers are
// owned by the object; a delivery holds its subscriber only weakly, so one removed before its delivery runs is
// skipped. With the remember flag the last notification is kept and replayed to each new subscriber.
//
//   Notification<void (const Project&, unsigned int)> changed(dispatcher, /*remember*/ true);
//   auto unsubscribe = changed.subscribe([](const Project& p, unsigned int n) { ... });
//   changed.notify(project, 3);
//   unsubscribe();                 // at most once; dropping the function keeps the subscription
//
// With a dispatcher that runs at once, callbacks run on the notifying thread under the object's mutex: they must
// not notify, subscribe to or unsubscribe from the same object.
#pragma once
#include <boost/thread/mutex.hpp>

#include <functional>
#include <list>
#include <memory>
#include <type_traits>
#include <utility>

// A value produced on demand: each conversion calls the function and yields a fresh T. Pass std::ref of it to
// notify() for a const T& parameter; it must outlive every delivery of that notification, so use it only with
// objects that deliver before notify() returns and do not remember.
template <class T>
class lazy_reference {
public:
    using value_type = std::remove_const_t<T>;

    explicit lazy_reference(std::function<value_type()> producer) : producer_(std::move(producer)) {}
    operator value_type() const { return producer_(); }
    value_type get() const { return producer_(); }

private:
    std::function<value_type()> producer_;
};

namespace notification_detail {

template <class A>
struct is_lazy_reference : std::false_type {};
template <class T>
struct is_lazy_reference<std::reference_wrapper<lazy_reference<T>>> : std::true_type {};
template <class T>
struct is_lazy_reference<std::reference_wrapper<const lazy_reference<T>>> : std::true_type {};

template <class A>
struct is_reference_wrapper : std::false_type {};
template <class T>
struct is_reference_wrapper<std::reference_wrapper<T>> : std::true_type {};

// One stored argument as the subscriber's parameter P receives it.
template <class P, class A>
decltype(auto) pass(const A& argument)
{
    using Param = std::remove_cv_t<std::remove_reference_t<P>>;
    if constexpr (is_lazy_reference<A>::value) {
        return argument.get().get(); // computed now, once per delivery
    } else if constexpr (is_reference_wrapper<A>::value) {
        return argument.get();
    } else if constexpr (std::is_enum_v<A> && std::is_arithmetic_v<Param>) {
        return static_cast<Param>(argument);
    } else if constexpr (std::is_enum_v<Param> && std::is_integral_v<A>) {
        return static_cast<Param>(argument);
    } else {
        return (argument);
    }
}

} // namespace notification_detail

template <class Signature>
class Notification;

template <class... Args>
class Notification<void(Args...)> {
public:
    using Callback = std::function<void(Args...)>;
    using Delivery = std::function<void()>;
    using Dispatcher = std::function<void(const Delivery&)>;
    using PackedCall = std::function<void(const Callback&)>;
    struct RegistrationHandle; // opaque: the address of a stored callback names its subscription

    // Runs every delivery at once on the calling thread.
    Notification() : Notification(&runNow, false) {}
    explicit Notification(Dispatcher dispatcher, bool remember = false)
        : dispatcher_(std::move(dispatcher)), remember_(remember)
    {}
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    // Arguments are copied; each must convert to its parameter (an int or an enumeration for an unsigned int,
    // std::ref of a lazy_reference<T> for a const T&).
    template <class... A>
    void notify(A... arguments)
    {
        static_assert(sizeof...(A) == sizeof...(Args), "notify() takes one argument per parameter");
        PackedCall packed = [... stored = std::move(arguments)](const Callback& callback) {
            callback(notification_detail::pass<Args>(stored)...);
        };
        dispatch(packed);
    }

    // Returns the function that ends this subscription; call it at most once, and not after the object is gone.
    std::function<void()> subscribe(Callback callback)
    {
        boost::mutex::scoped_lock lock(mutex_);
        auto stored = std::make_shared<Callback>(std::move(callback));
        subscribers_.push_back(stored);
        if (last_) {
            dispatcher_(makeDelivery(last_, stored));
        }
        auto* handle = reinterpret_cast<RegistrationHandle*>(stored.get());
        // The weak reference keeps the callback's storage from being reused while the function exists, so a
        // stray second call cannot remove a later subscriber that would get the same address.
        return [this, handle, pin = std::weak_ptr<Callback>(stored)] { unsubscribe(handle); };
    }

    void unsubscribe(RegistrationHandle* handle)
    {
        std::shared_ptr<Callback> removed;
        {
            boost::mutex::scoped_lock lock(mutex_);
            for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
                if (reinterpret_cast<RegistrationHandle*>(it->get()) == handle) {
                    removed = std::move(*it);
                    subscribers_.erase(it);
                    break;
                }
            }
        }
        // Released outside the lock: a delivery running now may still hold the callback.
    }

private:
    static void runNow(const Delivery& delivery) { delivery(); }

    static void deliver(const PackedCall& packed, const std::weak_ptr<Callback>& subscriber)
    {
        if (std::shared_ptr<Callback> callback = subscriber.lock(); callback && *callback) {
            packed(*callback);
        }
    }

    static Delivery makeDelivery(const PackedCall& packed, const std::shared_ptr<Callback>& subscriber)
    {
        return [packed, weak = std::weak_ptr<Callback>(subscriber)] { deliver(packed, weak); };
    }

    void dispatch(const PackedCall& packed)
    {
        boost::mutex::scoped_lock lock(mutex_);
        if (remember_) {
            last_ = packed;
        }
        for (const auto& subscriber : subscribers_) {
            dispatcher_(makeDelivery(packed, subscriber));
        }
    }

    // Destroyed bottom-up: subscribers, mutex, last notification, dispatcher.
    Dispatcher dispatcher_;
    bool remember_;
    PackedCall last_;
    boost::mutex mutex_;
    std::list<std::shared_ptr<Callback>> subscribers_;
};

// The owner's list of unsubscribe functions: each runs once, when the list is cleared or destroyed.
class UnsubscribeList {
public:
    UnsubscribeList() = default;
    UnsubscribeList(const UnsubscribeList&) = delete;
    UnsubscribeList& operator=(const UnsubscribeList&) = delete;
    ~UnsubscribeList() { clear(); }

    void add(std::function<void()> unsubscribe) { functions_.push_back(std::move(unsubscribe)); }
    void clear()
    {
        for (auto& function : functions_) {
            std::function<void()> taken = std::move(function);
            function = nullptr;
            if (taken) {
                taken();
            }
        }
        functions_.clear();
    }
    bool empty() const { return functions_.empty(); }

private:
    std::list<std::function<void()>> functions_;
};
