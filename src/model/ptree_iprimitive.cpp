#include "model/ptree_iprimitive.h"

#include "core/TimeUtil.h"
#include "model/ptree_archive_traits.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/throw_exception.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <typeinfo>

namespace {

using ptree = boost::property_tree::ptree;

[[noreturn]] void throwInputStreamError()
{
    BOOST_THROW_EXCEPTION(boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error));
}

template <class T>
[[noreturn]] void throwBadData(const ptree& node)
{
    BOOST_THROW_EXCEPTION(boost::property_tree::ptree_bad_data(
        std::string("conversion of data to type \"") + typeid(T).name() + "\" failed", node.data()));
}

} // namespace

ptree_iprimitive::ptree_iprimitive(const ptree& root) { m_stack.emplace_back(root); }

const ptree& ptree_iprimitive::top() const
{
    ptree_archive::require(!m_stack.empty(), "! stack.empty()");
    return *m_stack.back().node;
}

ptree_iprimitive::entry& ptree_iprimitive::top_entry()
{
    ptree_archive::require(!m_stack.empty(), "! stack.empty()");
    return m_stack.back();
}

bool ptree_iprimitive::top_is_collection() const
{
    ptree_archive::require(!m_stack.empty(), "! stack.empty()");
    return m_stack.back().collection;
}

boost::optional<const ptree&> ptree_iprimitive::find_child(entry& e, const std::string& name, bool consume)
{
    const ptree& node = *e.node;
    auto counter = e.counters.find(name);
    if (counter == e.counters.end() && node.count(name) <= 1) {
        // Written once (or not at all): resolve as a dotted path, first child at every step.
        const ptree* current = &node;
        std::string::size_type begin = 0;
        while (true) {
            const auto dot = name.find('.', begin);
            const std::string part = name.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin);
            const auto it = current->find(part);
            if (it == current->not_found()) return boost::none;
            current = &it->second;
            if (dot == std::string::npos) return *current;
            begin = dot + 1;
        }
    }
    // Written several times: occurrence by occurrence, in document order.
    const std::int32_t skip = counter == e.counters.end() ? 0 : counter->second;
    if (consume && counter == e.counters.end()) counter = e.counters.emplace(name, 0).first;
    std::int32_t seen = 0;
    for (const auto& child : node) {
        if (child.first != name) continue;
        if (seen++ < skip) continue;
        if (consume) ++counter->second;
        return child.second;
    }
    return boost::none;
}

void ptree_iprimitive::load_start(const char* name)
{
    const auto child = find_child(top_entry(), name ? name : "", true);
    if (!child) throwInputStreamError();
    m_stack.emplace_back(*child);
}

void ptree_iprimitive::load_end()
{
    ptree_archive::require(m_stack.size() > 1, "stack.size() > 1");
    m_stack.pop_back();
}

bool ptree_iprimitive::has_value(const char* name)
{
    const std::string key = name ? name : "";
    const auto child = find_child(top_entry(), key, false);
    if (!child) return false;
    if (child->data() != "null") return true; // the load that follows takes this occurrence
    // Skipped: an occurrence of a repeated name is used up here, so the next read of the name gets the next one.
    find_child(top_entry(), key, true);
    return false;
}

std::string ptree_iprimitive::next_item()
{
    entry& e = top_entry();
    const ptree& node = *e.node;
    const auto first = [&node] {
        auto it = node.begin();
        if (it != node.end() && it->first == "@version") ++it;
        return it;
    };
    if (e.cursor == node.end()) {
        e.cursor = first();
    } else if (++e.cursor == node.end()) {
        e.cursor = first(); // asked for more elements than the node holds: start over
    }
    if (e.cursor == node.end()) throwInputStreamError(); // a node without elements
    std::string key = e.cursor->first;
    const ptree& child = e.cursor->second;
    m_stack.emplace_back(child); // e is not used past this point: the push may move it
    return key;
}

unsigned ptree_iprimitive::item_count(const ptree& node)
{
    unsigned count = 0;
    for (const auto& child : node)
        if (child.first != "@version") ++count;
    return count;
}

std::size_t ptree_iprimitive::collection_size()
{
    entry& e = top_entry();
    e.collection = true;
    if (const auto count = attribute_int("@count"); count && *count >= 0) return static_cast<std::size_t>(*count);
    return item_count(*e.node);
}

template <class T>
boost::optional<T> ptree_iprimitive::attribute(const char* key) const
{
    if (m_library_version == 0) return boost::none;
    const ptree& node = top();
    const auto it = node.find(key);
    if (it == node.not_found()) return boost::none;
    return it->second.get_value_optional<T>();
}

boost::optional<int> ptree_iprimitive::attribute_int(const char* key) const { return attribute<int>(key); }
boost::optional<bool> ptree_iprimitive::attribute_bool(const char* key) const { return attribute<bool>(key); }

template <class T>
void ptree_iprimitive::load_number(T& v)
{
    const ptree& node = top();
    if constexpr (sizeof(T) == 1) {
        // Byte-sized integers are decimal text like every other integer, not characters.
        using Wide = std::conditional_t<std::is_signed_v<T>, int, unsigned>;
        const auto wide = node.get_value_optional<Wide>();
        if (!wide || *wide < static_cast<Wide>(std::numeric_limits<T>::min()) ||
            *wide > static_cast<Wide>(std::numeric_limits<T>::max()))
            throwBadData<T>(node);
        v = static_cast<T>(*wide);
    } else {
        v = node.get_value<T>();
    }
}

void ptree_iprimitive::load(bool& v) { v = top().get_value<bool>(); }
void ptree_iprimitive::load(char& v) { load_number(v); }
void ptree_iprimitive::load(signed char& v) { load_number(v); }
void ptree_iprimitive::load(unsigned char& v) { load_number(v); }
void ptree_iprimitive::load(short& v) { load_number(v); }
void ptree_iprimitive::load(unsigned short& v) { load_number(v); }
void ptree_iprimitive::load(int& v) { load_number(v); }
void ptree_iprimitive::load(unsigned int& v) { load_number(v); }
void ptree_iprimitive::load(long& v) { load_number(v); }
void ptree_iprimitive::load(unsigned long& v) { load_number(v); }
void ptree_iprimitive::load(long long& v) { load_number(v); }
void ptree_iprimitive::load(unsigned long long& v) { load_number(v); }
namespace {

// "inf", "-inf", "+inf" and "nan" (also "-nan"), as the writer puts infinities and NaN.
template <class T>
boost::optional<T> nonFinite(const std::string& text)
{
    if (text == "inf" || text == "+inf") return std::numeric_limits<T>::infinity();
    if (text == "-inf") return -std::numeric_limits<T>::infinity();
    if (text == "nan" || text == "-nan" || text == "+nan") return std::numeric_limits<T>::quiet_NaN();
    return boost::none;
}

} // namespace

void ptree_iprimitive::load(float& v)
{
    const auto special = nonFinite<float>(top().data());
    v = special ? *special : top().get_value<float>();
}
void ptree_iprimitive::load(double& v)
{
    const auto special = nonFinite<double>(top().data());
    v = special ? *special : top().get_value<double>();
}
void ptree_iprimitive::load(std::string& v) { v = top().data(); }
void ptree_iprimitive::load(ptree& v) { v = top(); }

void ptree_iprimitive::load(boost::posix_time::ptime& v)
{
    const std::string& text = top().data();
    // "<not-a-valid-date-time>", "null", "not-a-date-time" and the empty text stand for no time.
    if (text.empty() || text[0] == '<' || text[0] == 'n')
        v = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    else if (text == "+infinity")
        v = boost::posix_time::ptime(boost::posix_time::pos_infin);
    else if (text == "-infinity")
        v = boost::posix_time::ptime(boost::posix_time::neg_infin);
    else
        v = Utility::ParseRFC3339(text);
}

void ptree_iprimitive::load(boost::posix_time::time_duration& v)
{
    const auto duration = parse_duration(top().data());
    if (!duration) throwInputStreamError();
    v = *duration;
}

boost::optional<boost::posix_time::time_duration> ptree_iprimitive::parse_duration(const std::string& text)
{
    using boost::posix_time::time_duration;
    if (text == "not-a-date-time") return time_duration(boost::posix_time::not_a_date_time);
    if (text == "+infinity") return time_duration(boost::posix_time::pos_infin);
    if (text == "-infinity") return time_duration(boost::posix_time::neg_infin);
    // The largest count of microseconds that is not one of the special values.
    constexpr long long kMaxTicks = std::numeric_limits<long long>::max() - 2;
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    const std::size_t digitsStart = i;
    long long seconds = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (seconds > (kMaxTicks / 1000000 - (text[i] - '0')) / 10)
            return boost::none; // beyond any duration the type can hold
        seconds = seconds * 10 + (text[i] - '0');
    }
    if (i == digitsStart) return boost::none;
    long long milliseconds = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        long long place = 100;
        for (int n = 0; n < 3 && i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++n, ++i) {
            milliseconds += (text[i] - '0') * place;
            place /= 10;
        }
    }
    if (seconds > (kMaxTicks - milliseconds * 1000) / 1000000) return boost::none;
    time_duration result = boost::posix_time::microseconds(seconds * 1000000 + milliseconds * 1000);
    if (negative) result = result.invert_sign();
    return result;
}
