// Output archive over a property tree: joins ptree_oprimitive to Boost.Serialization. Concrete archives derive
// from ptree_oarchive_impl<Self> and pass the caller's tree and the archive flags:
//   0x08 (ptree_archive::no_attributes): no attribute child at all, not even "@library".
// Without it the root gets "@library" and the first object of each class "@version" and "@tracking" when they
// are not 0. Collection elements are children with the empty key (a JSON array); a map of texts gives one child
// per element, keyed by the element's key. Collection sizes and element versions are not written: the input
// archive counts the children.
#pragma once
#include "model/ptree_archive_traits.h"
#include "model/ptree_oprimitive.h"

#include <boost/archive/basic_archive.hpp>
#include <boost/archive/detail/common_oarchive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/nvp.hpp>

#include <cstring>
#include <string>
#include <type_traits>

template <class Archive>
class ptree_oarchive_impl : public boost::archive::detail::common_oarchive<Archive>, public ptree_oprimitive {
    using common = boost::archive::detail::common_oarchive<Archive>;
    friend class boost::archive::detail::interface_oarchive<Archive>;
    friend class boost::archive::save_access;

public:
    using ptree_oprimitive::save;
    using ptree_oprimitive::save_end;
    using ptree_oprimitive::save_start;

    // A value without a name: written to the current node.
    template <class T>
    void save_override(const T& t)
    {
        save_value(t);
    }

    template <class T>
    void save_override(const boost::serialization::nvp<T>& t)
    {
        using V = std::remove_const_t<T>;
        if constexpr (std::is_same_v<V, boost::serialization::collection_size_type>) {
            mark_collection();
        } else if constexpr (std::is_same_v<V, boost::serialization::item_version_type>) {
            // not written
        } else {
            const char* name = t.name();
            if (name && top_is_collection() && std::strcmp(name, "item") == 0) {
                if constexpr (ptree_archive::is_text_pair<V>::value) {
                    save_start_key(t.const_value().first);
                    save(t.const_value().second);
                } else {
                    save_start_key(std::string());
                    save_value(t.const_value());
                }
                save_end();
                return;
            }
            save_start(name);
            save_value(t.const_value());
            save_end();
        }
    }

    // Class information: only the version and the tracking flag are written, and only when not 0.
    void save_override(const boost::archive::version_type& t)
    {
        if (attributes() && static_cast<unsigned int>(t) != 0)
            save_attribute("@version", std::to_string(static_cast<unsigned int>(t)));
    }
    void save_override(const boost::archive::tracking_type& t)
    {
        if (attributes() && static_cast<bool>(t)) save_attribute("@tracking", "1");
    }
    void save_override(const boost::archive::object_id_type&) {}
    void save_override(const boost::archive::object_reference_type&) {}
    void save_override(const boost::archive::class_id_type&) {}
    void save_override(const boost::archive::class_id_optional_type&) {}
    void save_override(const boost::archive::class_id_reference_type&) {}
    void save_override(const boost::archive::class_name_type&) {}

protected:
    ptree_oarchive_impl(boost::property_tree::ptree& tree, unsigned int flags) : common(flags), ptree_oprimitive(tree)
    {
        if (attributes()) save_attribute("@library", std::to_string(ptree_archive::library_version));
    }

private:
    bool attributes() const { return (this->get_flags() & ptree_archive::no_attributes) == 0; }

    template <class T>
    void save_value(const T& t)
    {
        if constexpr (std::is_enum_v<T>) {
            save(static_cast<int>(t));
        } else if constexpr (ptree_archive::is_text_value<T>::value) {
            save(t);
        } else {
            common::save_override(t); // a class: its serialize, with class information
        }
    }
};
