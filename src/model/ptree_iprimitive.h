// Input core of the property-tree archives: walks a caller-owned ptree the way a Boost.Serialization
// serialize function asks for it. Named elements are looked up by path (a name written once) or occurrence by
// occurrence (a name written several times under one node); collection elements are read in child order.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class ptree_iprimitive {
public:
    using ptree = boost::property_tree::ptree;

    // One level of the walk. Counters and the cursor die with the entry, so leaving an element and entering
    // it again starts its names from the first occurrence.
    struct entry {
        explicit entry(const ptree& n) : node(&n), cursor(n.end()) {}
        const ptree* node;
        std::map<std::string, std::int32_t> counters;
        ptree::const_iterator cursor; // end() stands for the start position, before the first child
        bool collection = false; // a collection size was read here: "item" names its elements
    };

    explicit ptree_iprimitive(const ptree& root);

    // The child that the element name stands for in the entry, or none. With consume set, a name that occurs
    // more than once moves on to its next occurrence; without it the lookup only peeks.
    static boost::optional<const ptree&> find_child(entry& e, const std::string& name, bool consume = true);

    // Enters the named child of the top node (a null name is the empty key); throws the archive's
    // input_stream_error when there is none.
    void load_start(const char* name);
    // Leaves the top node. The root is never left.
    void load_end();
    // True when the name reaches a child whose text is not "null"; a present child is left for the load that
    // follows. A "null" occurrence of a repeated name is used up, so the next read of the name gets the next one.
    bool has_value(const char* name);
    // Enters the next child of the top node in order and returns its key; after the last child it starts
    // over at the first. A leading "@version" child is not an element.
    std::string next_item();
    // The number of children less the "@version" ones.
    static unsigned item_count(const ptree& node);
    // The size of the collection at the top node: a readable "@count" while the library version is not 0,
    // else item_count. Marks the top node as a collection.
    std::size_t collection_size();

    // Values from the top node's text.
    void load(bool& v);
    void load(char& v);
    void load(signed char& v);
    void load(unsigned char& v);
    void load(short& v);
    void load(unsigned short& v);
    void load(int& v);
    void load(unsigned int& v);
    void load(long& v);
    void load(unsigned long& v);
    void load(long long& v);
    void load(unsigned long long& v);
    void load(float& v);
    void load(double& v);
    void load(std::string& v);
    void load(boost::posix_time::ptime& v);
    void load(boost::posix_time::time_duration& v);
    // A copy of the whole top node, data and children.
    void load(ptree& v);

    // Class information from the top node's attribute children; nullopt when the library version is 0, the
    // child is absent or its text does not convert.
    boost::optional<int> attribute_int(const char* key) const;
    boost::optional<bool> attribute_bool(const char* key) const;

    std::uint16_t library_version() const { return m_library_version; }
    bool top_is_collection() const;

    // Reads a duration text: whole seconds, then optionally "." and up to three digits of a fraction read by
    // their place ("1.5" is 1.5 s, "1.2345" is 1.234 s), with an optional leading sign. None when not even the
    // seconds can be read.
    static boost::optional<boost::posix_time::time_duration> parse_duration(const std::string& text);

protected:
    const ptree& top() const;
    entry& top_entry();

    std::uint16_t m_library_version = 0;

private:
    template <class T>
    void load_number(T& v);
    template <class T>
    boost::optional<T> attribute(const char* key) const;

    std::vector<entry> m_stack; // top last
};
