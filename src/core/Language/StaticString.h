// A plain catalogue text: the default literal and the current text (a replacement, e.g. a translation).
#pragma once

namespace Language {

class StaticString {
public:
    constexpr explicit StaticString(const char* text) : default_(text), current_(text) {}
    StaticString(const StaticString&) = delete;
    StaticString& operator=(const StaticString&) = delete;

    const char* c_str() const { return current_; }
    const char* defaultText() const { return default_; }
    // Makes the text current (it must outlive the entry); null or empty restores the default.
    const char* set(const char* text)
    {
        current_ = (text == nullptr || *text == '\0') ? default_ : text;
        return current_;
    }
    void reset() { current_ = default_; }

private:
    const char* default_;
    const char* current_;
};

} // namespace Language
