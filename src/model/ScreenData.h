// One screenshot waiting for upload (ScreenData) and one whose thumbnail went up already (FullScreenData).
// Stored in signed record files.
#pragma once
#include "model/ScreenInfo.h"
#include "model/serialization/RecordSerialization.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <string>

namespace Kestrion {

struct ScreenData {
    uint32_t project_id = 0;
    boost::posix_time::ptime time_slot;
    boost::posix_time::ptime recorded_at;
    ScreenInfo screen;
    std::string filename; // full-size image
    std::string thumbfilename; // thumbnail
    std::string key; // random UUID text; part of the image's name on the server
    std::string sha1_origin; // SHA-1 of the full-size image, 40 hex digits
    std::string sha1_thumb; // SHA-1 of the thumbnail

    ScreenData() = default;
    // Every field but `key`, which gets a new random UUID.
    ScreenData(uint32_t project_id, const boost::posix_time::ptime& time_slot,
               const boost::posix_time::ptime& recorded_at, std::string filename, std::string thumbfilename,
               const ScreenInfo& screen, std::string sha1_origin, std::string sha1_thumb);

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version)
    {
        using boost::serialization::make_nvp;
        refuseNewerVersion<ScreenData>(ar, version);
        ar& make_nvp("project_id", project_id);
        ar& make_nvp("time_slot", time_slot);
        ar& make_nvp("recorded_at", recorded_at);
        ar& make_nvp("filename", filename);
        ar& make_nvp("screen", screen);
        if (version >= 1) ar& make_nvp("thumbfilename", thumbfilename);
        if (version >= 2) ar& make_nvp("key", key);
        if (version >= 3) {
            ar& make_nvp("sha1_origin", sha1_origin);
            ar& make_nvp("sha1_thumb", sha1_thumb);
        }
    }
};

// A copy of a screenshot record whose thumbnail has been uploaded; stored with ScreenData's elements under a
// class version of its own.
struct FullScreenData : ScreenData {
    FullScreenData() = default;
    explicit FullScreenData(const ScreenData& screen) : ScreenData(screen) {}

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version)
    {
        refuseNewerVersion<FullScreenData>(ar, version);
        ScreenData::serialize(ar, version);
    }
};

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::ScreenData, 3)
BOOST_CLASS_VERSION(Kestrion::FullScreenData, 3)
