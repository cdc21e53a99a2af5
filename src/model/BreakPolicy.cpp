#include "model/BreakPolicy.h"

#include "model/EnumSetSerialization.h"
#include "model/RecordXmlReader.h"
#include "model/serialization/RecordSerialization.h"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

using boost::serialization::make_nvp;

namespace Kestrion {

template <class Archive>
void BreakPolicy::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<BreakPolicy>(ar, version);
    ar& make_nvp("break_id", break_id);
    ar& make_nvp("organization_id", organization_id);
    ar& make_nvp("break_project_id", break_project_id);
    ar& make_nvp("name", name);
    ar& make_nvp("paid", paid);
    ar& make_nvp("duration", duration);
    if (version >= 1) {
        ar& make_nvp("restriction_type", restriction.restriction_type);
        ar& make_nvp("restriction_earn_req_per_session", restriction.restriction_earn_req_per_session);
        ar& make_nvp("restriction_earn_req_per_block", restriction.restriction_earn_req_per_block);
        ar& make_nvp("restriction_block_duration", restriction.restriction_block_duration);
    }
    if (version >= 2) {
        ar& make_nvp("notify", notify);
    }
}

KESTRION_SERIALIZE_XML(BreakPolicy)

} // namespace Kestrion
