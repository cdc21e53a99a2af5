// A crash report's text in a fixed buffer: built without allocating or locking, so that it can be written
// from a fatal signal's handler. Text beyond the buffer is cut off.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

class CrashText {
public:
    static constexpr std::size_t Capacity = 4096;

    CrashText& operator<<(const char* text)
    {
        if (text) append(text, std::strlen(text));
        return *this;
    }
    CrashText& operator<<(std::string_view text)
    {
        append(text.data(), text.size());
        return *this;
    }
    // Unsigned decimal.
    CrashText& decimal(uint64_t value)
    {
        char digits[20];
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) append(&digits[--n], 1);
        return *this;
    }
    // Lower-case hexadecimal digits, without prefix.
    CrashText& hex(uint64_t value)
    {
        char digits[16];
        std::size_t n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (n > 0) append(&digits[--n], 1);
        return *this;
    }
    // A pointer as the standard streams write it: "0x" and its hexadecimal digits, "0" for null.
    CrashText& pointer(const void* value)
    {
        uintptr_t bits = reinterpret_cast<uintptr_t>(value);
        if (bits == 0) return *this << "0";
        return (*this << "0x").hex(bits);
    }

    std::string_view view() const { return std::string_view(buffer_, size_); }

private:
    void append(const char* text, std::size_t length)
    {
        std::size_t room = Capacity - size_;
        if (length > room) length = room;
        std::memcpy(buffer_ + size_, text, length);
        size_ += length;
    }

    char buffer_[Capacity];
    std::size_t size_ = 0;
};
