// A set of enumerators held in one 32-bit word: enumerator k is in the set when bit k is set.
#pragma once
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace stdxx {

template <class E>
class enum_set {
public:
    static constexpr std::size_t capacity = 32;

    enum_set() = default;
    enum_set(std::initializer_list<E> values)
    {
        for (E value : values) {
            insert(value);
        }
    }

    void insert(E value) { bits_.set(index(value)); }
    void erase(E value) { bits_.reset(index(value)); }
    bool contains(E value) const { return bits_.test(index(value)); }
    void clear() { bits_.reset(); }
    bool empty() const { return bits_.none(); }
    std::size_t size() const { return bits_.count(); }
    uint32_t bits() const { return static_cast<uint32_t>(bits_.to_ulong()); }

    // The stored text: 32 characters "0" or "1", the first for enumerator 31, the last for enumerator 0.
    std::string to_string() const { return bits_.to_string(); }

    // Reads the stored text: the first 32 characters at most, the last one taken for enumerator 0, so a
    // shorter text counts as padded with zeros on the left. Throws std::invalid_argument for a character
    // other than "0" or "1" among those taken.
    static enum_set from_string(const std::string& text)
    {
        const std::size_t taken = text.size() < capacity ? text.size() : capacity;
        enum_set result;
        for (std::size_t i = 0; i < taken; ++i) {
            const char c = text[i];
            if (c != '0' && c != '1') {
                throw std::invalid_argument("enum_set: character other than 0 or 1 in \"" + text + "\"");
            }
            if (c == '1') {
                result.bits_.set(taken - 1 - i);
            }
        }
        return result;
    }

    friend bool operator==(const enum_set& a, const enum_set& b) { return a.bits_ == b.bits_; }
    friend bool operator!=(const enum_set& a, const enum_set& b) { return !(a == b); }

private:
    static std::size_t index(E value)
    {
        const auto k = static_cast<std::size_t>(value);
        if (k >= capacity) {
            throw std::out_of_range("enum_set: enumerator beyond 31");
        }
        return k;
    }

    std::bitset<capacity> bits_;
};

} // namespace stdxx
