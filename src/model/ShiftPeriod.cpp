#include "model/ShiftPeriod.h"

#include "model/EnumSetSerialization.h"
#include "model/RecordXmlReader.h"
#include "model/serialization/RecordSerialization.h"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

using boost::serialization::make_nvp;

namespace Kestrion {

template <class Archive>
void ShiftPeriod::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<ShiftPeriod>(ar, version);
    ar& make_nvp("id", id);
    ar& make_nvp("shift_id", shift_id);
    ar& make_nvp("organization_id", organization_id);
    ar& make_nvp("start", start);
    ar& make_nvp("stop", stop);
}

KESTRION_SERIALIZE_XML(ShiftPeriod)

} // namespace Kestrion
