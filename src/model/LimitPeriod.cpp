#include "model/LimitPeriod.h"

#include "model/EnumSetSerialization.h"
#include "model/RecordXmlReader.h"
#include "model/serialization/RecordSerialization.h"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

using boost::serialization::make_nvp;

namespace Kestrion {

template <class Archive>
void LimitPeriod::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<LimitPeriod>(ar, version);
    ar& make_nvp("period_id", period_id);
    ar& make_nvp("limit_group_id", limit_group_id);
    ar& make_nvp("allowed", allowed);
    ar& make_nvp("server_used", server_used);
    ar& make_nvp("start_time", start_time);
    ar& make_nvp("stop_time", stop_time);
    if constexpr (Archive::is_loading::value) {
        used = server_used;
    }
}

KESTRION_SERIALIZE_XML(LimitPeriod)

} // namespace Kestrion
