#include "model/LimitGroup.h"

#include "model/EnumSetSerialization.h"
#include "model/RecordXmlReader.h"
#include "model/serialization/RecordSerialization.h"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

using boost::serialization::make_nvp;

namespace Kestrion {

template <class Archive>
void LimitGroup::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<LimitGroup>(ar, version);
    ar& make_nvp("group_id", group_id);
    ar& make_nvp("organization_id", organization_id);
    ar& make_nvp("type", type);
    ar& make_nvp("restrict_when", restrict_when);
    ar& make_nvp("restrict_duration", restrict_duration);
}

KESTRION_SERIALIZE_XML(LimitGroup)

} // namespace Kestrion
