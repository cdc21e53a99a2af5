// Everything a record's serialize function needs, for the signed and the plain XML archives alike.
//
//   template <class Archive>
//   void serialize(Archive& ar, const unsigned int version) {
//       ar & boost::serialization::make_nvp("project_id", project_id);
//       if (version >= 2) ar & boost::serialization::make_nvp("task_id", task_id);
//   }
//   ...
//   BOOST_CLASS_VERSION(Kestrion::ActivityData, 4)
//
// Rules of the stored schemas:
// - pass every stored member with `&` and a name-value pair: the signed archive digests what passes `&` and
//   nothing that passes `<<`/`>>`;
// - one serialize for both directions; a member added by class version N is read and written under
//   `version >= N`, so an older file reads with the member at the record's default;
// - saving always writes the current class version (BOOST_CLASS_VERSION, outside every namespace);
// - enumerations are stored as their int value (Boost does this by itself).
//
// A record whose serialize is defined in a .cpp file instantiates it there with KESTRION_SERIALIZE_XML, after
// including the archives it names (boost/archive/xml_oarchive.hpp and model/RecordXmlReader.h).
#pragma once
#include "model/serialization/ContainerSerialization.h"
#include "model/serialization/TimeSerialization.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/throw_exception.hpp>
#include <boost/serialization/version.hpp>

namespace boost::archive {
class xml_iarchive;
class xml_oarchive;
} // namespace boost::archive

namespace Kestrion {

class record_xml_iarchive;

// A record stored by a newer program holds elements this one does not know: refuse it rather than read it
// half and lose the rest when it is saved again.
template <class T, class Archive>
void refuseNewerVersion(Archive&, const unsigned int version)
{
    if constexpr (Archive::is_loading::value) {
        if (version > static_cast<unsigned int>(boost::serialization::version<T>::value)) {
            boost::serialization::throw_exception(
                boost::archive::archive_exception(boost::archive::archive_exception::unsupported_class_version));
        }
    }
}

} // namespace Kestrion

// Instantiates T::serialize for the archives records are stored and read with: Boost's XML writer and reader,
// and the checked reader of the record files.
#define KESTRION_SERIALIZE_XML(T)                                                                                      \
    template void T::serialize<boost::archive::xml_iarchive>(boost::archive::xml_iarchive&, const unsigned int);       \
    template void T::serialize<boost::archive::xml_oarchive>(boost::archive::xml_oarchive&, const unsigned int);       \
    template void T::serialize<Kestrion::record_xml_iarchive>(Kestrion::record_xml_iarchive&, const unsigned int);
