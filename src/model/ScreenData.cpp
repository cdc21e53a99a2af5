#include "model/ScreenData.h"

#include "core/DataUtil.h"

#include <utility>

namespace Kestrion {

ScreenData::ScreenData(uint32_t project_id, const boost::posix_time::ptime& time_slot,
                       const boost::posix_time::ptime& recorded_at, std::string filename, std::string thumbfilename,
                       const ScreenInfo& screen, std::string sha1_origin, std::string sha1_thumb)
    : project_id(project_id), time_slot(time_slot), recorded_at(recorded_at), screen(screen),
      filename(std::move(filename)), thumbfilename(std::move(thumbfilename)), key(Utility::GenerateUuid()),
      sha1_origin(std::move(sha1_origin)), sha1_thumb(std::move(sha1_thumb))
{}

} // namespace Kestrion
