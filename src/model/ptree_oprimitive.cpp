#include "model/ptree_oprimitive.h"

#include "core/TimeUtil.h"
#include "model/ptree_archive_traits.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

namespace {

using ptree = boost::property_tree::ptree;

template <class T>
std::string formatWithDigits(T v, int digits)
{
    std::ostringstream out;
    out.imbue(std::locale());
    out.precision(digits);
    out << v;
    return out.str();
}

} // namespace

ptree_oprimitive::ptree_oprimitive(ptree& root) { m_stack.push_back({&root, false}); }

ptree& ptree_oprimitive::top()
{
    ptree_archive::require(!m_stack.empty(), "! stack.empty()");
    return *m_stack.back().node;
}

void ptree_oprimitive::save_start(const char* name)
{
    const std::string text = name ? name : "";
    ptree* node = &top();
    std::string::size_type begin = 0;
    while (true) {
        const auto dot = text.find('.', begin);
        const std::string part = text.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin);
        node = &node->push_back(ptree::value_type(part, ptree()))->second;
        if (dot == std::string::npos) break;
        begin = dot + 1;
    }
    m_stack.push_back({node, false});
}

void ptree_oprimitive::save_start_key(const std::string& key)
{
    ptree* node = &top().push_back(ptree::value_type(key, ptree()))->second;
    m_stack.push_back({node, false});
}

void ptree_oprimitive::save_end()
{
    ptree_archive::require(m_stack.size() > 1, "stack.size() > 1");
    m_stack.pop_back();
}

void ptree_oprimitive::mark_collection()
{
    ptree_archive::require(!m_stack.empty(), "! stack.empty()");
    m_stack.back().collection = true;
}

bool ptree_oprimitive::top_is_collection() const
{
    ptree_archive::require(!m_stack.empty(), "! stack.empty()");
    return m_stack.back().collection;
}

void ptree_oprimitive::save(bool v) { top().put_value(v); }
// Byte-sized integers are written as decimal numbers, not as characters.
void ptree_oprimitive::save(char v) { top().put_value(static_cast<int>(v)); }
void ptree_oprimitive::save(signed char v) { top().put_value(static_cast<int>(v)); }
void ptree_oprimitive::save(unsigned char v) { top().put_value(static_cast<unsigned>(v)); }
void ptree_oprimitive::save(short v) { top().put_value(v); }
void ptree_oprimitive::save(unsigned short v) { top().put_value(v); }
void ptree_oprimitive::save(int v) { top().put_value(v); }
void ptree_oprimitive::save(unsigned int v) { top().put_value(v); }
void ptree_oprimitive::save(long v) { top().put_value(v); }
void ptree_oprimitive::save(unsigned long v) { top().put_value(v); }
void ptree_oprimitive::save(long long v) { top().put_value(v); }
void ptree_oprimitive::save(unsigned long long v) { top().put_value(v); }
void ptree_oprimitive::save(float v) { top().data() = format_float(v); }
void ptree_oprimitive::save(double v) { top().data() = format_double(v); }
void ptree_oprimitive::save(const std::string& v) { top().data() = v; }
void ptree_oprimitive::save(const char* v) { top().data() = v ? v : ""; }
void ptree_oprimitive::save(const boost::posix_time::time_duration& v) { top().data() = format_duration(v); }
void ptree_oprimitive::save(const ptree& v) { top() = v; }

void ptree_oprimitive::save(const boost::posix_time::ptime& v)
{
    if (v.is_not_a_date_time())
        top().data().clear();
    else if (v.is_pos_infinity())
        top().data() = "+infinity";
    else if (v.is_neg_infinity())
        top().data() = "-infinity";
    else
        top().data() = Utility::FormatRFC3339(v, !v.is_special() && v.time_of_day().fractional_seconds() != 0);
}

void ptree_oprimitive::save_attribute(const char* key, const std::string& text)
{
    ptree& node = top();
    const auto it = node.find(key);
    if (it != node.not_found())
        it->second.data() = text;
    else
        node.push_back(ptree::value_type(key, ptree(text)));
}

namespace {

// Infinities and NaN in the texts the reader takes back ("inf", "-inf", "nan"); empty for finite values.
template <class T>
std::string nonFiniteText(T v)
{
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    return std::string();
}

// The shortest text, from the digits the type usually shows to the most it can need, that reads back as the
// same value.
template <class T>
std::string formatRoundTrip(T v)
{
    if (std::string special = nonFiniteText(v); !special.empty()) return special;
    std::string text;
    for (int digits = std::numeric_limits<T>::digits10; digits <= std::numeric_limits<T>::max_digits10; ++digits) {
        text = formatWithDigits(v, digits);
        std::istringstream in(text);
        in.imbue(std::locale());
        T back = 0;
        in >> back;
        if (!in.fail() && std::memcmp(&back, &v, sizeof v) == 0) break;
    }
    return text;
}

} // namespace

std::string ptree_oprimitive::format_float(float v) { return formatRoundTrip(v); }

std::string ptree_oprimitive::format_double(double v) { return formatRoundTrip(v); }

std::string ptree_oprimitive::format_duration(const boost::posix_time::time_duration& v)
{
    // Special values in boost's own words, which the reader takes back.
    if (v.is_not_a_date_time()) return "not-a-date-time";
    if (v.is_pos_infinity()) return "+infinity";
    if (v.is_neg_infinity()) return "-infinity";
    if (v.is_negative()) return "-" + format_duration(v.invert_sign());
    const long long seconds = v.total_seconds();
    if (v.fractional_seconds() == 0) return std::to_string(seconds);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(v.total_milliseconds() % 1000));
    return std::to_string(seconds) + millis;
}
