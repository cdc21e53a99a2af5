// Typed signals and slots. A signal holds connections, each calling one member function of one receiver.
// Receivers derive from sigslot::has_slots<sigslot::multi_threaded_local> and remember the signals connected to
// them: a receiver that goes away disconnects itself from every signal, a signal that goes away unregisters
// itself from every receiver. emit() is synchronous: slots run on the emitting thread, in connection order,
// while the emitting thread holds the signal's (recursive) lock.
//
//   class Controller : public sigslot::has_slots<sigslot::multi_threaded_local> {
//   public:
//       void moved(const Location& where);
//   };
//   sigslot::signal1<const Location&, sigslot::multi_threaded_local> locationChanged;
//   locationChanged.connect(&controller, &Controller::moved);
//   locationChanged.emit(location);
//
// Lock order: connect and a signal's disconnect_all take the signal's lock, then the receiver's; a receiver's
// disconnect_all takes its own, then each signal's. Do not tear a signal and one of its receivers down at the
// same time on two threads. Signals and receivers are not copyable.
#pragma once
#include <list>
#include <mutex>
#include <set>

namespace sigslot {

// The lock policy: one recursive lock per signal and per receiver.
class multi_threaded_local {
public:
    multi_threaded_local() = default;
    multi_threaded_local(const multi_threaded_local&) = delete;
    multi_threaded_local& operator=(const multi_threaded_local&) = delete;
    virtual ~multi_threaded_local() = default;
    virtual void lock() { mutex_.lock(); }
    virtual void unlock() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

template <class mt_policy>
class lock_block {
public:
    explicit lock_block(mt_policy* policy) : policy_(policy) { policy_->lock(); }
    ~lock_block() { policy_->unlock(); }
    lock_block(const lock_block&) = delete;
    lock_block& operator=(const lock_block&) = delete;

private:
    mt_policy* policy_;
};

template <class mt_policy>
class has_slots;

template <class mt_policy>
class _signal_base : public mt_policy {
public:
    virtual void disconnect_slot(has_slots<mt_policy>* receiver) = 0;
    virtual void duplicate_slot(const has_slots<mt_policy>* oldReceiver, has_slots<mt_policy>* newReceiver) = 0;
};

template <class mt_policy = multi_threaded_local>
class has_slots : public mt_policy {
public:
    has_slots() = default;
    ~has_slots() override { disconnect_all(); }

    // Called by signals.
    void signal_connect(_signal_base<mt_policy>* sender)
    {
        lock_block<mt_policy> lock(this);
        senders_.insert(sender);
    }
    void signal_disconnect(_signal_base<mt_policy>* sender)
    {
        lock_block<mt_policy> lock(this);
        senders_.erase(sender);
    }

    // Removes every connection to this receiver from every signal.
    void disconnect_all()
    {
        lock_block<mt_policy> lock(this);
        for (_signal_base<mt_policy>* sender : senders_) {
            sender->disconnect_slot(this);
        }
        senders_.clear();
    }

private:
    std::set<_signal_base<mt_policy>*> senders_;
};

// A connection over the signal's argument types.
template <class mt_policy, class... Args>
class _connection_base {
public:
    virtual ~_connection_base() = default;
    virtual has_slots<mt_policy>* target() const = 0;
    virtual void emit(Args... args) = 0;
    virtual _connection_base* clone() = 0;
    virtual _connection_base* duplicate(has_slots<mt_policy>* newTarget) = 0;
};

template <class dest_type, class mt_policy, class... Args>
class _connection : public _connection_base<mt_policy, Args...> {
public:
    using Slot = void (dest_type::*)(Args...);

    _connection(dest_type* receiver, Slot slot) : receiver_(receiver), slot_(slot) {}

    has_slots<mt_policy>* target() const override
    {
        return receiver_ == nullptr ? nullptr : static_cast<has_slots<mt_policy>*>(receiver_);
    }
    void emit(Args... args) override { (receiver_->*slot_)(args...); }
    _connection_base<mt_policy, Args...>* clone() override { return new _connection(*this); }
    _connection_base<mt_policy, Args...>* duplicate(has_slots<mt_policy>* newTarget) override
    {
        return new _connection(newTarget == nullptr ? nullptr : static_cast<dest_type*>(newTarget), slot_);
    }

private:
    dest_type* receiver_;
    Slot slot_;
};

// The list of connections of one signal; owns the connection objects.
template <class mt_policy, class... Args>
class _signal_base_n : public _signal_base<mt_policy> {
public:
    using connection = _connection_base<mt_policy, Args...>;

    _signal_base_n() = default;
    ~_signal_base_n() override { disconnect_all(); }

    void disconnect_all()
    {
        lock_block<mt_policy> lock(this);
        for (Cursor* cursor = cursors_; cursor != nullptr; cursor = cursor->outer) {
            cursor->stop = true;
        }
        for (connection* c : connections_) {
            if (has_slots<mt_policy>* receiver = c->target()) {
                receiver->signal_disconnect(this);
            }
            delete c;
        }
        connections_.clear();
    }

    // Removes every connection to the receiver; the receiver's own set is left to the receiver.
    void disconnect_slot(has_slots<mt_policy>* receiver) override
    {
        lock_block<mt_policy> lock(this);
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto next = std::next(it);
            if ((*it)->target() == receiver) {
                forget(it);
                delete *it;
                connections_.erase(it);
            }
            it = next;
        }
    }

    // Appends, for every connection to the old receiver, the same connection to the new one. Registering the
    // signal with the new receiver is the caller's part.
    void duplicate_slot(const has_slots<mt_policy>* oldReceiver, has_slots<mt_policy>* newReceiver) override
    {
        lock_block<mt_policy> lock(this);
        // Only the connections there were before: with the same receiver on both sides, the appended ones would
        // match again and the walk would never end.
        const std::size_t count = connections_.size();
        auto it = connections_.begin();
        for (std::size_t i = 0; i < count; ++i, ++it) {
            if ((*it)->target() == oldReceiver) {
                connections_.push_back((*it)->duplicate(newReceiver));
            }
        }
    }

    bool empty() const { return connections_.empty(); }
    std::size_t size() const { return connections_.size(); }

protected:
    template <class dest_type>
    void connect_member(dest_type* receiver, void (dest_type::*slot)(Args...))
    {
        lock_block<mt_policy> lock(this);
        connections_.push_back(new _connection<dest_type, mt_policy, Args...>(receiver, slot));
        receiver->signal_connect(this);
    }

    void emit_all(Args... args)
    {
        lock_block<mt_policy> lock(this);
        // Each emission keeps a cursor that removals on this thread keep valid: a slot may remove its own
        // connection or others, and connections appended during the walk are called in the same emission.
        Cursor cursor{connections_.begin(), {}, false, false, cursors_};
        cursors_ = &cursor;
        struct Pop {
            Cursor*& head;
            Cursor* outer;
            ~Pop() { head = outer; }
        } pop{cursors_, cursor.outer};
        while (!cursor.stop && cursor.current != connections_.end()) {
            cursor.next = std::next(cursor.current);
            cursor.currentRemoved = false;
            (*cursor.current)->emit(args...);
            if (cursor.stop) {
                break;
            }
            cursor.current = cursor.currentRemoved ? cursor.next : std::next(cursor.current);
        }
    }

private:
    using iterator = typename std::list<connection*>::iterator;
    struct Cursor {
        iterator current;
        iterator next;
        bool currentRemoved;
        bool stop;
        Cursor* outer;
    };

    // Keeps the running emissions' cursors off an element about to be erased.
    void forget(iterator element)
    {
        for (Cursor* cursor = cursors_; cursor != nullptr; cursor = cursor->outer) {
            if (cursor->current == element && !cursor->currentRemoved) {
                cursor->currentRemoved = true;
            }
            if (cursor->next == element) {
                cursor->next = std::next(element);
            }
        }
    }

    std::list<connection*> connections_;
    Cursor* cursors_ = nullptr; // innermost running emission first
};

template <class arg1_type, class mt_policy = multi_threaded_local>
using _signal_base1 = _signal_base_n<mt_policy, arg1_type>;
template <class arg1_type, class arg2_type, class mt_policy = multi_threaded_local>
using _signal_base2 = _signal_base_n<mt_policy, arg1_type, arg2_type>;
template <class arg1_type, class arg2_type, class arg3_type, class mt_policy = multi_threaded_local>
using _signal_base3 = _signal_base_n<mt_policy, arg1_type, arg2_type, arg3_type>;

template <class arg1_type, class mt_policy = multi_threaded_local>
using _connection_base1 = _connection_base<mt_policy, arg1_type>;
template <class arg1_type, class arg2_type, class mt_policy = multi_threaded_local>
using _connection_base2 = _connection_base<mt_policy, arg1_type, arg2_type>;
template <class dest_type, class arg1_type, class mt_policy = multi_threaded_local>
using _connection1 = _connection<dest_type, mt_policy, arg1_type>;
template <class dest_type, class arg1_type, class arg2_type, class mt_policy = multi_threaded_local>
using _connection2 = _connection<dest_type, mt_policy, arg1_type, arg2_type>;

template <class arg1_type, class mt_policy = multi_threaded_local>
class signal1 : public _signal_base1<arg1_type, mt_policy> {
public:
    template <class dest_type>
    void connect(dest_type* receiver, void (dest_type::*slot)(arg1_type))
    {
        this->connect_member(receiver, slot);
    }
    void emit(arg1_type a1) { this->emit_all(a1); }
    void operator()(arg1_type a1) { this->emit_all(a1); }
};

template <class arg1_type, class arg2_type, class mt_policy = multi_threaded_local>
class signal2 : public _signal_base2<arg1_type, arg2_type, mt_policy> {
public:
    template <class dest_type>
    void connect(dest_type* receiver, void (dest_type::*slot)(arg1_type, arg2_type))
    {
        this->connect_member(receiver, slot);
    }
    void emit(arg1_type a1, arg2_type a2) { this->emit_all(a1, a2); }
    void operator()(arg1_type a1, arg2_type a2) { this->emit_all(a1, a2); }
};

template <class arg1_type, class arg2_type, class arg3_type, class mt_policy = multi_threaded_local>
class signal3 : public _signal_base3<arg1_type, arg2_type, arg3_type, mt_policy> {
public:
    template <class dest_type>
    void connect(dest_type* receiver, void (dest_type::*slot)(arg1_type, arg2_type, arg3_type))
    {
        this->connect_member(receiver, slot);
    }
    void emit(arg1_type a1, arg2_type a2, arg3_type a3) { this->emit_all(a1, a2, a3); }
    void operator()(arg1_type a1, arg2_type a2, arg3_type a3) { this->emit_all(a1, a2, a3); }
};

} // namespace sigslot
