// What the property-tree archives treat as node text rather than as a class with members, and the flag bits
// they test. The framework gives other meanings to some of the same bits; the tree code looks only at these.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>

namespace ptree_archive {

// Input: a named member whose child is absent or holds "null" is skipped and keeps its value.
constexpr unsigned int skip_absent = 0x20;
// Output: no attribute child ("@library", "@version", "@tracking") is written.
constexpr unsigned int no_attributes = 0x08;

// The library version written as "@library" on the root when attributes are written. Fixed here, so the
// trees do not change with the Boost release the program is built against.
constexpr unsigned int library_version = 10;

// Misuse of an archive's node stack is a programming error: stop whatever the build type.
inline void require(bool condition, const char* text)
{
    if (!condition) {
        std::fprintf(stderr, "Assertion failed: %s\n", text);
        std::abort();
    }
}

template <class T>
struct is_text_value
    : std::bool_constant<
          std::is_arithmetic_v<T> || std::is_same_v<T, std::string> || std::is_same_v<T, boost::posix_time::ptime> ||
          std::is_same_v<T, boost::posix_time::time_duration> || std::is_same_v<T, boost::property_tree::ptree>> {};

// The element of a map from text to text.
template <class T>
struct is_text_pair : std::false_type {};
template <class K>
struct is_text_pair<std::pair<K, std::string>> : std::is_same<std::remove_const_t<K>, std::string> {};

} // namespace ptree_archive
