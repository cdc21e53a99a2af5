// A most-recently-used list of at most N unique values, newest first.
#pragma once
#include <algorithm>
#include <cstddef>
#include <list>

template <class T, std::size_t N>
class mru_list {
public:
    using const_iterator = typename std::list<T>::const_iterator;

    // Puts the value at the head; an existing one moves there, and the oldest beyond N is dropped.
    void push_front(const T& value)
    {
        items_.remove(value);
        items_.push_front(value);
        if (items_.size() > N) {
            items_.pop_back();
        }
    }
    void remove(const T& value) { items_.remove(value); }
    void clear() { items_.clear(); }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    bool operator==(const mru_list& other) const { return items_ == other.items_; }

private:
    std::list<T> items_;
};
