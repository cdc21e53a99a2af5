// Reads plain structures out of a property tree (usually a parsed JSON reply) by member name.
// Read-only: no versions, no attributes, no object tracking.
//
//   struct Item { std::string name; int count = 0;
//       template <class Archive> void serialize(Archive& ar, unsigned int) {
//           ar & boost::serialization::make_nvp("name", name);              // required
//           ar.optional(boost::serialization::make_nvp("count", count));    // optional
//       } };
//   Item item; archive::ptree_iarchive(tree) & boost::serialization::make_nvp(nullptr, item);
#pragma once
#include <boost/property_tree/ptree.hpp>
#include <boost/serialization/nvp.hpp>

#include <list>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace archive {

class ptree_iarchive {
public:
    explicit ptree_iarchive(const boost::property_tree::ptree& node) : node_(&node) {}

    const boost::property_tree::ptree& node() const { return *node_; }

    // Required member: located by its dotted path below this node (a null name is this node itself).
    template <class T>
    ptree_iarchive& operator&(const boost::serialization::nvp<T>& member)
    {
        read(locate(member.name()), member.value());
        return *this;
    }
    template <class T>
    ptree_iarchive& operator>>(const boost::serialization::nvp<T>& member)
    {
        return *this & member;
    }

    // Optional member: when this node has no direct child whose key is the whole name, the member gets
    // its empty value; otherwise it is read like a required one.
    template <class T>
    ptree_iarchive& optional(const boost::serialization::nvp<T>& member)
    {
        if (member.name() != nullptr && node_->find(member.name()) == node_->not_found()) {
            member.value() = T();
            return *this;
        }
        return *this & member;
    }

private:
    const boost::property_tree::ptree& locate(const char* name) const
    {
        if (name == nullptr) return *node_;
        return node_->get_child(boost::property_tree::ptree::path_type(name, '.'));
    }

    static void read(const boost::property_tree::ptree& node, std::string& value) { value = node.data(); }
    static void read(const boost::property_tree::ptree& node, bool& value) { value = node.get_value<bool>(); }
    static void read(const boost::property_tree::ptree& node, int32_t& value) { value = node.get_value<int32_t>(); }
    static void read(const boost::property_tree::ptree& node, std::vector<std::string>& values)
    {
        for (const auto& child : node) values.push_back(child.second.data());
    }
    static void read(const boost::property_tree::ptree& node, std::list<std::string>& values)
    {
        for (const auto& child : node) values.push_back(child.second.data());
    }
    static void read(const boost::property_tree::ptree& node, std::vector<std::pair<std::string, std::string>>& values);

    template <class T>
    static void read(const boost::property_tree::ptree& node, std::map<std::string, T>& values)
    {
        for (const auto& child : node) {
            T value{};
            ptree_iarchive(node) & boost::serialization::make_nvp(child.first.c_str(), value);
            values.emplace(child.first, std::move(value)); // the first child with a key wins
        }
    }

    // Structures with a serialize member.
    template <class T, std::enable_if_t<std::is_class_v<T>, int> = 0>
    static void read(const boost::property_tree::ptree& node, T& value)
    {
        ptree_iarchive reader(node);
        value.serialize(reader, 1u);
    }

    const boost::property_tree::ptree* node_;
};

} // namespace archive
