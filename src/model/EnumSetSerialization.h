// The archived form of stdxx::enum_set: one element "value" holding the set's 32-character text.
// Include from .cpp files only.
#pragma once
#include "model/EnumSet.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/throw_exception.hpp>
#include <boost/serialization/split_free.hpp>

#include <string>

namespace boost::serialization {

template <class Archive, class E>
void save(Archive& ar, const stdxx::enum_set<E>& set, const unsigned int)
{
    const std::string text = set.to_string();
    ar << boost::serialization::make_nvp("value", text);
}

template <class Archive, class E>
void load(Archive& ar, stdxx::enum_set<E>& set, const unsigned int version)
{
    if (version > 0) {
        boost::serialization::throw_exception(
            boost::archive::archive_exception(boost::archive::archive_exception::unsupported_class_version));
    }
    set.clear();
    std::string text;
    ar >> boost::serialization::make_nvp("value", text);
    set = stdxx::enum_set<E>::from_string(text);
}

template <class Archive, class E>
void serialize(Archive& ar, stdxx::enum_set<E>& set, const unsigned int version)
{
    boost::serialization::split_free(ar, set, version);
}

} // namespace boost::serialization
