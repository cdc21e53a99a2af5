// A walk over a JSON text that skips its strings, for the checks that bound a text before a parser reads it
// (nesting depth, number of values): quotes, string characters and backslash escapes never reach the caller.
//
//   std::size_t commas = 0;
//   JsonScan::OutsideStrings(text, [&](char c) { commas += c == ','; });
//   if (JsonScan::ValueBound(text) > limit) refuse();   // a parse makes a tree node of a few hundred bytes a value
#pragma once
#include <cstddef>
#include <string_view>

namespace JsonScan {

// Calls onChar(c) for every character outside strings, in order. A text that ends inside a string or an escape
// simply ends.
template <class OnChar>
void OutsideStrings(std::string_view text, OnChar&& onChar)
{
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else {
            onChar(c);
        }
    }
}

// At least the number of values (and members) the text holds: one more than its separators and openings outside
// strings.
inline std::size_t ValueBound(std::string_view text)
{
    std::size_t values = 1;
    OutsideStrings(text, [&](char c) { values += c == ',' || c == '[' || c == '{'; });
    return values;
}

} // namespace JsonScan
