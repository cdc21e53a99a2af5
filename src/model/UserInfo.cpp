#include "model/UserInfo.h"

#include "model/EnumSetSerialization.h"
#include "model/RecordXmlReader.h"
#include "model/serialization/RecordSerialization.h"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, Kestrion::UserInfo& user, const unsigned int version)
{
    Kestrion::refuseNewerVersion<Kestrion::UserInfo>(ar, version);
    ar& make_nvp("user_id", user.user_id);
    ar& make_nvp("name", user.name);
    ar& make_nvp("email", user.email);
    ar& make_nvp("channel", user.channel);
    ar& make_nvp("avatar", user.avatar);
    if (version >= 2) {
        ar& make_nvp("durationFormat", user.durationFormat);
    }
}

template void serialize(boost::archive::xml_iarchive&, Kestrion::UserInfo&, const unsigned int);
template void serialize(boost::archive::xml_oarchive&, Kestrion::UserInfo&, const unsigned int);
template void serialize(Kestrion::record_xml_iarchive&, Kestrion::UserInfo&, const unsigned int);

} // namespace boost::serialization
