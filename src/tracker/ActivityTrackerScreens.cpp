// Screenshots: one capture per project and sub-slot, run on the "capture" work item; every captured screen
// becomes a JPEG and a thumbnail under "screens/" in the data folder and one queued screenshot record.
#include "tracker/ActivityTracker.h"

#include "core/DataUtil.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "core/StringUtil.h"
#include "core/TimeUtil.h"
#include "model/ScreenData.h"
#include "model/ScreenInfo.h"
#include "platform/Platform.h"
#include "providers/ImageHandling.h"
#include "settings/Configuration.h"
#include "tracker/LogTime.h"
#include "tracker/TrackingBackend.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <memory>

namespace Kestrion {

using boost::posix_time::ptime;

namespace {

// A data-file name stays inside the data folder: relative, and no ".." that climbs out of it.
bool insideDataFolder(const std::string& name)
{
    const boost::filesystem::path path(name);
    if (name.empty() || path.has_root_path()) return false;
    const boost::filesystem::path normal = path.lexically_normal();
    return normal.empty() || *normal.begin() != "..";
}

// Writes a screenshot file through the file seam, flushed with its folder; false when it failed (logged).
bool writeScreenFile(const std::string& dataFileName, const std::string& bytes)
{
    const std::error_code error =
        ImageHandling::Image::writeFile(Platform::Instance().GetStoragePath(dataFileName).wstring(), bytes);
    if (error) LOG_ERROR("Unable to write the screenshot file " << dataFileName << ": " << error.message());
    return !error;
}

} // namespace

std::atomic<uint64_t> screensQueued{0};

void ActivityTracker::ScheduleScreenShot(unsigned int projectId, const ptime& slot, const ptime& now, int blur)
{
    if (slot > now) {
        LOG_DEBUG("Screen slot is greater than now, not scheduling.  slot: " << logTime(slot)
                                                                             << " now: " << logTime(now));
        return;
    }
    const auto last = lastScreenSlots.find(projectId);
    if (last != lastScreenSlots.end() && last->second == slot) return;
    lastScreenSlots[projectId] = slot;
    ScheduleCapture([this, projectId, slot, now, blur] { CaptureScreenShot(projectId, slot, now, blur); });
}

void ActivityTracker::CaptureScreenShot(unsigned int projectId, const ptime& slot, const ptime& now, int blur)
{
    LOG_DEBUG("Capture Screen");
    Platform::Instance().CaptureDesktop([this, projectId, slot, now, blur](const ImageHandling::ImageData& image,
                                                                           const ScreenInfo& screen, float scale) {
        PushScreenShot(projectId, slot, now, image, screen, scale, blur);
    });
    ScreenshotTaken.notify();
}

void ActivityTracker::PushScreenShot(unsigned int projectId, ptime slot, ptime now,
                                     const ImageHandling::ImageData& image, const ScreenInfo& screen, float scale,
                                     int blur)
{
    // The record's key is part of the names, so two captures of one second and display never share a file.
    const std::string key = ::Utility::GenerateUuid();
    const std::string base =
        "screens/" + ::Utility::FormatTime(now, "%Y-%m-%dT%H%M%S-") + std::to_string(screen.display) + "-" + key;
    LOG_DEBUG("Saving screen images with base " << base);
    TrackingBackend& backend = TrackingBackend::Instance();
    const std::string imageName = backend.GetDataFilePath(base + ".jpg");
    const std::string thumbName = backend.GetDataFilePath(base + "-thumb.jpg");
    if (!insideDataFolder(imageName) || !insideDataFolder(thumbName)) {
        LOG_ERROR("Screenshot file name outside the data folder, not saved : " << imageName);
        return;
    }
    const int quality = static_cast<int>(Configuration::Get<unsigned int>("screen.quality", 90));

    ImageHandling::Image picture(image);
    if (scale != 1.0f)
        picture.resize(static_cast<int>(static_cast<float>(picture.width()) * scale),
                       static_cast<int>(static_cast<float>(picture.height()) * scale));
    if (blur != 0) picture.blur();
    // Both files are whole on disk, their folder flushed, before the record that names them is queued.
    const std::string full = picture.encodeJpeg(quality);
    if (!writeScreenFile(imageName, full)) return;
    picture.resize(-20, -20);
    const std::string thumb = picture.encodeJpeg(quality);
    if (!writeScreenFile(thumbName, thumb)) {
        boost::system::error_code ignored; // a leftover of a capture without a record is only space
        boost::filesystem::remove(Platform::Instance().GetStoragePath(imageName), ignored);
        return;
    }
    const std::string shaOrigin = ::Utility::Sha1Hex(full);
    const std::string shaThumb = ::Utility::Sha1Hex(thumb);
    ScreenData record(projectId, slot, now, imageName, thumbName, screen, shaOrigin, shaThumb);
    record.key = key;
    backend.AddScreenData(record);
    ++screensQueued;
    LOG_DEBUG("Pushed Screen Shot");
}

} // namespace Kestrion
