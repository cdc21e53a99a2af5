// Input archive over a property tree: joins ptree_iprimitive to Boost.Serialization. Concrete archives derive
// from ptree_iarchive_impl<Self> and pass the caller's tree and the archive flags:
//   0x20 (ptree_archive::skip_absent): a named member whose child is absent or holds "null" keeps its value.
// Class information ("@version", "@class_id_type", "@class_id_optional_type", "@tracking_type", "@count") is
// read only when the root carries a "@library" number; every tree the system writes and the server's JSON
// lack it, so their classes load with version 0.
#pragma once
#include "model/ptree_archive_traits.h"
#include "model/ptree_iprimitive.h"

#include <boost/archive/basic_archive.hpp>
#include <boost/archive/detail/common_iarchive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/library_version_type.hpp>
#include <boost/serialization/nvp.hpp>

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

template <class Archive>
class ptree_iarchive_impl : public boost::archive::detail::common_iarchive<Archive>, public ptree_iprimitive {
    using common = boost::archive::detail::common_iarchive<Archive>;
    friend class boost::archive::detail::interface_iarchive<Archive>;
    friend class boost::archive::load_access;

public:
    using ptree_iprimitive::load;
    using ptree_iprimitive::load_end;
    using ptree_iprimitive::load_start;

    // A value without a name: read from the current node.
    template <class T>
    void load_override(T& t)
    {
        load_value(t);
    }

    // A named value: skip-absent test, enter the child, load, leave. Collection sizes and elements are
    // recognised by type and by the collection they belong to.
    template <class T>
    void load_override(const boost::serialization::nvp<T>& t)
    {
        using V = std::remove_const_t<T>;
        if constexpr (std::is_same_v<V, boost::serialization::collection_size_type>) {
            t.value() = boost::serialization::collection_size_type(collection_size());
        } else if constexpr (std::is_same_v<V, boost::serialization::item_version_type>) {
            // never read: the element version stays as the framework initialised it
        } else {
            const char* name = t.name();
            if (name && top_is_collection() && std::strcmp(name, "item") == 0) {
                const std::string key = next_item();
                load_element(key, t.value());
                load_end();
                return;
            }
            if ((this->get_flags() & ptree_archive::skip_absent) && name && !has_value(name)) return;
            load_start(name);
            load_value(t.value());
            load_end();
        }
    }

    // Class information, read from the current node's attribute children; absent or unreadable leaves the
    // framework's value unchanged.
    void load_override(boost::archive::version_type& t)
    {
        if (const auto v = attribute_int("@version"); v && *v >= 0)
            t = boost::archive::version_type(static_cast<unsigned>(*v));
    }
    void load_override(boost::archive::object_id_type&) {}
    void load_override(boost::archive::class_id_type& t)
    {
        if (const auto v = attribute_int("@class_id_type"); v && fits_int16(*v)) t = boost::archive::class_id_type(*v);
    }
    void load_override(boost::archive::class_id_optional_type& t)
    {
        if (const auto v = attribute_int("@class_id_optional_type"); v && fits_int16(*v))
            t = boost::archive::class_id_optional_type(boost::archive::class_id_type(*v));
    }
    void load_override(boost::archive::class_name_type&) {}
    void load_override(boost::archive::tracking_type& t)
    {
        if (const auto v = attribute_bool("@tracking_type")) t = boost::archive::tracking_type(*v);
    }

protected:
    ptree_iarchive_impl(const boost::property_tree::ptree& tree, unsigned int flags)
        : common(flags), ptree_iprimitive(tree)
    {
        const auto it = tree.find("@library");
        if (it != tree.not_found())
            if (const auto v = it->second.template get_value_optional<std::uint16_t>()) m_library_version = *v;
        this->set_library_version(boost::serialization::library_version_type(m_library_version));
    }

private:
    static bool fits_int16(int v)
    {
        return v >= std::numeric_limits<std::int16_t>::min() && v <= std::numeric_limits<std::int16_t>::max();
    }

    template <class T>
    void load_value(T& t)
    {
        if constexpr (std::is_enum_v<T>) {
            int i = 0;
            load(i);
            t = static_cast<T>(i);
        } else if constexpr (ptree_archive::is_text_value<T>::value) {
            load(t);
        } else {
            common::load_override(t); // a class: its serialize, with class information
        }
    }

    // A collection element; for a map of texts the child's key is the element's key and its text the value.
    template <class T>
    void load_element(const std::string& key, T& t)
    {
        if constexpr (ptree_archive::is_text_pair<T>::value) {
            const_cast<std::string&>(t.first) = key;
            load(t.second);
        } else {
            load_value(t);
        }
    }
};
