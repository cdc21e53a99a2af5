#include "model/Task.h"

#include "model/RecordSerialization.h"

using boost::serialization::make_nvp;

namespace Kestrion {

template <class Archive>
void Task::serialize(Archive& ar, const unsigned int version) {
    refuseNewerVersion<Task>(ar, version);
    ar & make_nvp("id", id);
    ar & make_nvp("summary", summary);
    ar & make_nvp("details", details);
    ar & make_nvp("project", project);
    ar & make_nvp("next", next);
    ar & make_nvp("createdAt", createdAt);
    ar & make_nvp("updatedAt", updatedAt);
    ar & make_nvp("attributes", attributes);
}

KESTRION_SERIALIZE_XML(Task)

} // namespace Kestrion
