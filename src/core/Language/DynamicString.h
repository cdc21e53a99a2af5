// Formatted catalogue texts over Boost.Format with typed arguments. A placeholder may name a word, as in
// "%|1$:project|": the argument then prints its term for that word (see Terminology.h) instead of its plain
// text. More arguments than a text uses are ignored; fewer throw boost::io::too_few_args.
//
//   Language::DynamicString<Kestrion::Project> started("Started timer for %|1$:project| %1%");
//   started.str(project);   // "Started timer for work order Roof repair"
//
// Argument kinds: std::string (text), int32_t (integer), uint64_t (count), Kestrion::Project (plainly its name),
// Kestrion::Task (its summary), Kestrion::BreakPolicy (its name; "break" prints the catalogue's break word),
// ScopePair (prints only terms). DynamicString<> and DynamicString<EmptyPair, ...> pass an empty ScopePair as
// argument 1.
#pragma once
#include "core/RankedMutex.h"
#include "core/Language/Terminology.h"

#include <boost/format.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <type_traits>

namespace Kestrion {
struct Project;
struct Task;
struct BreakPolicy;
} // namespace Kestrion

namespace Language {

// Marks entries whose first argument is always the empty scope pair.
struct EmptyPair {};

class DynamicStringBase {
public:
    explicit DynamicStringBase(const char* text);
    DynamicStringBase(const DynamicStringBase&) = delete;
    DynamicStringBase& operator=(const DynamicStringBase&) = delete;

    // Makes the text the current format (it must outlive the entry). A text that needs more arguments than the
    // default throws boost::io::too_few_args; a malformed one throws Boost.Format's parse error. Either way the
    // entry keeps its format.
    void init_fmt(const char* text);
    void reset();
    // Null or empty restores the default. Returns its argument.
    const char* set(const char* text);
    const char* defaultText() const { return default_; }
    std::size_t expectedArgs() const;

protected:
    boost::format copyFormat() const;

private:
    const char* default_;
    mutable Kestrion::RankedMutex<> mutex_{Kestrion::LockRank::DynamicString};
    boost::format format_;
};

namespace detail {

void print(std::ostream& stream, const std::string& text);
void print(std::ostream& stream, int32_t value);
void print(std::ostream& stream, uint64_t value);
void print(std::ostream& stream, const ScopePair& scopes);
// A record: its plain text, or under a modifier its term in the scopes (computed only then).
void printRecord(std::ostream& stream, const std::string& plain, const std::function<ScopePair()>& scopes);
void printBreakPolicy(std::ostream& stream, const std::string& name);

template <class P, std::enable_if_t<std::is_same_v<P, Kestrion::Project>, int> = 0>
void print(std::ostream& stream, const P& project)
{
    printRecord(stream, project.name, [&project] {
        return projectScopes(project.id, project.metadata.integration.name, project.metadata.type);
    });
}

template <class T, std::enable_if_t<std::is_same_v<T, Kestrion::Task>, int> = 0>
void print(std::ostream& stream, const T& task)
{
    printRecord(stream, task.summary, [&task] { return taskScopes(task.id, task.project); });
}

template <class B, std::enable_if_t<std::is_same_v<B, Kestrion::BreakPolicy>, int> = 0>
void print(std::ostream& stream, const B& policy)
{
    printBreakPolicy(stream, policy.name);
}

template <class T>
struct Arg {
    const T& value;
};

template <class T>
std::ostream& operator<<(std::ostream& stream, const Arg<T>& argument)
{
    print(stream, argument.value);
    return stream;
}

template <class... Args>
std::string feed(boost::format format, const Args&... args)
{
    (format % ... % Arg<Args>{args});
    return format.str();
}

} // namespace detail

template <class... Args>
class DynamicString : public DynamicStringBase {
public:
    using DynamicStringBase::DynamicStringBase;
    std::string str(const Args&... args) const { return detail::feed(copyFormat(), args...); }
};

template <>
class DynamicString<> : public DynamicStringBase {
public:
    using DynamicStringBase::DynamicStringBase;
    std::string str() const { return detail::feed(copyFormat(), ScopePair{}); }
};

template <class... Rest>
class DynamicString<EmptyPair, Rest...> : public DynamicStringBase {
public:
    using DynamicStringBase::DynamicStringBase;
    std::string str(const Rest&... rest) const { return detail::feed(copyFormat(), ScopePair{}, rest...); }
};

} // namespace Language
