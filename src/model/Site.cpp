#include "model/Site.h"

#include "model/EnumSetSerialization.h"
#include "model/RecordXmlReader.h"
#include "model/serialization/RecordSerialization.h"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

using boost::serialization::make_nvp;

namespace Kestrion {

template <class Archive>
void Site::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<Site>(ar, version);
    ar& make_nvp("id", id);
    ar& make_nvp("latitude", latitude);
    ar& make_nvp("longitude", longitude);
    ar& make_nvp("radius", radius);
    ar& make_nvp("name", name);
    ar& make_nvp("address", address);
    if (version >= 1) {
        ar& make_nvp("organization_id", organization_id);
    }
}

KESTRION_SERIALIZE_XML(Site)

} // namespace Kestrion
