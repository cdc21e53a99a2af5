// What the plain-XML record serializers add to the shared serialization helpers: the two archives, the
// enum-set form, the refusal of newer class versions, and one macro that instantiates a record's serialize
// for reading and writing.
// Include from .cpp files only.
#pragma once
#include <boost/archive/archive_exception.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/throw_exception.hpp>

#include "model/serialization/RecordSerialization.h"
#include "model/EnumSetSerialization.h"

namespace Kestrion {

// A record stored by a newer program holds elements this one does not know: refuse it rather than read it
// half and lose the rest when it is saved again.
template <class T, class Archive>
void refuseNewerVersion(Archive&, const unsigned int version) {
    if constexpr (Archive::is_loading::value) {
        if (version > static_cast<unsigned int>(boost::serialization::version<T>::value)) {
            boost::serialization::throw_exception(
                boost::archive::archive_exception(boost::archive::archive_exception::unsupported_class_version));
        }
    }
}

} // namespace Kestrion

// Defines T::serialize for the plain XML reader and writer (the only archives the records are stored with).
#define KESTRION_SERIALIZE_XML(T)                                                                                  \
    template void T::serialize<boost::archive::xml_iarchive>(boost::archive::xml_iarchive&, const unsigned int);  \
    template void T::serialize<boost::archive::xml_oarchive>(boost::archive::xml_oarchive&, const unsigned int);
