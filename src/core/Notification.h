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
// The object's mutex is a leaf: it is never held while a dispatcher or a delivery runs, so a callback may notify,
// subscribe to or unsubscribe from the same object. Notifications (and replays) hand their deliveries to the
// dispatcher one at a time, in the order their values were taken, so every subscriber receives the values in
// that order and ends on the last one; a notifier whose turn has not come waits for the one before (a callback
// run at once by the dispatcher takes its own thread's turn again). The turn is a ranked lock (NotificationTurn):
// a callback run at once that notifies another object takes a second turn, which the rank check refuses, as two
// objects notified from each other's callbacks would wait for each other; its report names both notifiers. Once
// unsubscribe() returns, the callback does not run again and no delivery of it runs on another thread (it waits
// however long that takes, logging each report interval, unless called from inside that delivery).
#pragma once
#include "core/Lifetime.h"
#include "core/RankedMutex.h"

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// A value produced on demand: each conversion calls the function and yields a fresh T. Pass std::ref of it to
// notify() for a const T& parameter; notify() keeps a copy of the producer, so the object itself may go at once,
// while what the producer uses must stay until the deliveries have run.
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
struct is_lazy_reference<std::reference_wrapper<lazy_reference<T>>> : std::true_type {
    using lazy = lazy_reference<T>;
};
template <class T>
struct is_lazy_reference<std::reference_wrapper<const lazy_reference<T>>> : std::true_type {
    using lazy = lazy_reference<T>;
};

template <class A>
struct is_reference_wrapper : std::false_type {};
template <class T>
struct is_reference_wrapper<std::reference_wrapper<T>> : std::true_type {};

// One argument of notify() as the deliveries of parameter P receive it: a copy of the value (an enumeration given
// for a number, or a number for an enumeration, converted), the producer of a lazy value, or the object a
// std::reference_wrapper names.
template <class P>
class Argument {
public:
    using Value = std::remove_cvref_t<P>;

    template <class A>
        requires(!std::is_same_v<A, Argument>)
    Argument(A argument) : kept_(keep(std::move(argument)))
    {}

    // What one delivery passes: the kept value, or the one the producer makes for it.
    struct Passed {
        std::optional<Value> made;
        const Value* value = nullptr;
        operator const Value&() const { return value != nullptr ? *value : *made; }
    };
    Passed pass() const
    {
        if (const Value* value = std::get_if<Value>(&kept_)) return {std::nullopt, value};
        if (const Producer* producer = std::get_if<Producer>(&kept_)) return {(**producer)(), nullptr};
        return {std::nullopt, std::get<const Value*>(kept_)};
    }

private:
    using Producer = std::shared_ptr<const std::function<Value()>>;
    using Kept = std::variant<Value, Producer, const Value*>;

    template <class A>
    static Kept keep(A argument)
    {
        if constexpr (is_lazy_reference<A>::value) {
            using Lazy = typename is_lazy_reference<A>::lazy;
            static_assert(std::is_same_v<typename Lazy::value_type, Value>, "a lazy value of the parameter's type");
            return Kept(std::in_place_type<Producer>,
                        std::make_shared<const std::function<Value()>>([lazy = Lazy(argument.get())] {
                            return lazy.get(); // computed once per delivery
                        }));
        } else if constexpr (is_reference_wrapper<A>::value) {
            return Kept(std::in_place_type<const Value*>, &static_cast<const Value&>(argument.get()));
        } else if constexpr ((std::is_enum_v<A> && std::is_arithmetic_v<Value>) ||
                             (std::is_enum_v<Value> && std::is_integral_v<A>)) {
            return Kept(std::in_place_type<Value>, static_cast<Value>(argument));
        } else {
            return Kept(std::in_place_type<Value>, std::move(argument));
        }
    }

    Kept kept_;
};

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
    struct RegistrationHandle; // opaque: the address of a stored subscriber names its subscription

    // Runs every delivery at once on the calling thread.
    Notification() : Notification(&runNow, false) {}
    explicit Notification(Dispatcher dispatcher, bool remember = false)
        : dispatcher_(std::move(dispatcher)), remember_(remember)
    {}
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    // Arguments are copied; each must convert to its parameter (an int or an enumeration for an unsigned int,
    // std::ref of a lazy_reference<T> for a const T&). `where` names the notifier in a report of the turn's order.
    void notify(notification_detail::Argument<Args>... arguments,
                const Kestrion::SourceLocation& where = Kestrion::SourceLocation::current())
    {
        PackedCall packed = [... kept = std::move(arguments)](const Callback& callback) { callback(kept.pass()...); };
        dispatch(packed, where);
    }

    // Returns the function that ends this subscription; call it at most once, and not after the object is gone.
    std::function<void()> subscribe(Callback callback,
                                    const Kestrion::SourceLocation& where = Kestrion::SourceLocation::current())
    {
        auto stored = std::make_shared<Subscriber>(std::move(callback));
        PackedCall replay;
        std::optional<Kestrion::LockGuard<TurnMutex>> turn; // a replay comes in the order of the values
        if (remember_) turn.emplace(turn_, where);
        {
            Kestrion::LockGuard lock(mutex_);
            subscribers_.push_back(stored);
            replay = last_;
        }
        if (replay) {
            dispatcher_(makeDelivery(replay, stored));
        }
        auto* handle = reinterpret_cast<RegistrationHandle*>(stored.get());
        // The weak reference keeps the subscriber's storage from being reused while the function exists, so a
        // stray second call cannot remove a later subscriber that would get the same address.
        return [this, handle, pin = std::weak_ptr<Subscriber>(stored)] { unsubscribe(handle); };
    }

    void unsubscribe(RegistrationHandle* handle)
    {
        std::shared_ptr<Subscriber> removed;
        {
            Kestrion::LockGuard lock(mutex_);
            for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
                if (reinterpret_cast<RegistrationHandle*>(it->get()) == handle) {
                    removed = std::move(*it);
                    subscribers_.erase(it);
                    break;
                }
            }
        }
        // No delivery starts from now on; one running on another thread is waited for.
        if (removed) removed->lifetime.end("an unsubscribe from a notification");
    }

private:
    // One subscription: its callback, and the lifetime its deliveries enter.
    struct Subscriber {
        explicit Subscriber(Callback function) : callback(std::move(function)) {}

        const Callback callback;
        Kestrion::Lifetime lifetime;
    };

    static void runNow(const Delivery& delivery) { delivery(); }

    static void deliver(const PackedCall& packed, const std::weak_ptr<Subscriber>& subscriber)
    {
        const std::shared_ptr<Subscriber> target = subscriber.lock();
        if (!target || !target->callback) return;
        if (const Kestrion::Lifetime::Visit visit = target->lifetime.token().enter()) packed(target->callback);
    }

    static Delivery makeDelivery(const PackedCall& packed, const std::shared_ptr<Subscriber>& subscriber)
    {
        return [packed, weak = std::weak_ptr<Subscriber>(subscriber)] { deliver(packed, weak); };
    }

    // The subscribers are copied under the mutex and handed to the dispatcher after it is released, in turn.
    void dispatch(const PackedCall& packed, const Kestrion::SourceLocation& where)
    {
        const Kestrion::LockGuard turn(turn_, where);
        std::vector<std::shared_ptr<Subscriber>> targets;
        PackedCall replaced; // destroyed outside the lock
        {
            Kestrion::LockGuard lock(mutex_);
            if (remember_) {
                replaced = std::exchange(last_, packed);
            }
            targets.assign(subscribers_.begin(), subscribers_.end());
        }
        for (const auto& subscriber : targets) {
            dispatcher_(makeDelivery(packed, subscriber));
        }
    }

    // Destroyed bottom-up: subscribers, mutex, last notification, dispatcher.
    Dispatcher dispatcher_;
    bool remember_;
    PackedCall last_;
    Kestrion::RankedMutex<> mutex_{Kestrion::LockRank::NotificationSubscribers};
    // The hand-off of one notification's deliveries, taken again by the thread that holds it: a callback that
    // the dispatcher runs at once may notify this object again.
    using TurnMutex = Kestrion::RankedMutex<std::recursive_mutex>;
    TurnMutex turn_{Kestrion::LockRank::NotificationTurn};
    std::list<std::shared_ptr<Subscriber>> subscribers_;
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
