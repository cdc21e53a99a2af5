#include "core/Language/DynamicString.h"

#include "core/Language/Catalogue.h"

#include <boost/throw_exception.hpp>

#include <optional>
#include <stdexcept>

namespace Language {

namespace {

// Every Boost.Format error except "too many arguments": surplus arguments are ignored.
constexpr unsigned char kExceptionMask = boost::io::all_error_bits & ~boost::io::too_many_args_bit;

boost::format parse(const char* text)
{
    boost::format format(rewriteScopedPlaceholders(text == nullptr ? "" : text));
    format.exceptions(kExceptionMask);
    return format;
}

} // namespace

DynamicStringBase::DynamicStringBase(const char* text) : default_(text) { init_fmt(text); }

void DynamicStringBase::init_fmt(const char* text)
{
    boost::format format = parse(text);
    if (text != default_) {
        const boost::format original = parse(default_);
        if (format.expected_args() > original.expected_args()) {
            BOOST_THROW_EXCEPTION(boost::io::too_few_args(format.expected_args(), original.expected_args()));
        }
    }
    Kestrion::LockGuard lock(mutex_);
    format_ = std::move(format);
}

void DynamicStringBase::reset() { init_fmt(default_); }

const char* DynamicStringBase::set(const char* text)
{
    init_fmt(text == nullptr || *text == '\0' ? default_ : text);
    return text;
}

std::size_t DynamicStringBase::expectedArgs() const
{
    Kestrion::LockGuard lock(mutex_);
    return static_cast<std::size_t>(format_.expected_args());
}

boost::format DynamicStringBase::copyFormat() const
{
    Kestrion::LockGuard lock(mutex_);
    return format_;
}

namespace detail {

void print(std::ostream& stream, const std::string& text) { stream << text; }

void print(std::ostream& stream, int32_t value) { stream << value; }

void print(std::ostream& stream, uint64_t value) { stream << value; }

void printRecord(std::ostream& stream, const std::string& plain, const std::function<ScopePair()>& scopes)
{
    if ((stream.flags() & std::ios_base::adjustfield) != std::ios_base::internal) {
        stream << plain;
        return;
    }
    const std::string* word = modifierOfStream(stream);
    if (word == nullptr) {
        throw std::invalid_argument("placeholder asks for a term without a modifier word");
    }
    const ScopePair pair = scopes();
    stream << lookupTerm(*word, pair.integration, pair.type);
}

void print(std::ostream& stream, const ScopePair& scopes)
{
    printRecord(stream, std::string(), [&scopes] { return scopes; });
}

void printBreakPolicy(std::ostream& stream, const std::string& name)
{
    static std::optional<std::size_t> breakModifier;
    static std::once_flag once;
    std::call_once(once, [] { registerModifier(breakModifier, "break"); });
    if (streamHasModifier(*breakModifier, stream)) {
        stream << BreakWord.c_str();
    } else {
        stream << name;
    }
}

} // namespace detail

} // namespace Language
