// Output core of the property-tree archives: fills a caller-owned ptree in place. Every named element becomes a
// new child (dotted names a new chain of children); values become node text in the classic stream forms.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/property_tree/ptree.hpp>

#include <string>
#include <vector>

class ptree_oprimitive {
public:
    using ptree = boost::property_tree::ptree;

    explicit ptree_oprimitive(ptree& root);

    // Appends a new child for the name (a dotted name a chain, one child per component; a null name the empty
    // key) and makes its last node the top. Existing children are never reused.
    void save_start(const char* name);
    // Appends one child with exactly this key (dots kept) and makes it the top.
    void save_start_key(const std::string& key);
    // Makes the parent of the top node the top again.
    void save_end();

    void save(bool v);
    void save(char v);
    void save(signed char v);
    void save(unsigned char v);
    void save(short v);
    void save(unsigned short v);
    void save(int v);
    void save(unsigned int v);
    void save(long v);
    void save(unsigned long v);
    void save(long long v);
    void save(unsigned long long v);
    // 7 significant digits when that text reads back as the same float, else the value as a double.
    void save(float v);
    // 16 significant digits.
    void save(double v);
    void save(const std::string& v);
    void save(const char* v);
    // Whole seconds ("3600"), or seconds, "." and three digits of milliseconds ("90.500").
    void save(const boost::posix_time::time_duration& v);
    // RFC 3339 in UTC, with microseconds only when there is a fraction; not-a-date-time as the empty text.
    void save(const boost::posix_time::ptime& v);
    // A copy of the whole tree as the top node's data and children.
    void save(const ptree& v);

    // Sets (replacing) or adds an attribute child of the top node.
    void save_attribute(const char* key, const std::string& text);

    // Marks the top node as a collection, whose elements are written with the empty key.
    void mark_collection();
    bool top_is_collection() const;

    static std::string format_duration(const boost::posix_time::time_duration& v);
    static std::string format_float(float v);
    static std::string format_double(double v);

protected:
    ptree& top();

private:
    struct level {
        ptree* node;
        bool collection;
    };
    std::vector<level> m_stack; // top last
};
