#include "providers/ImageRecompress.h"

#include "core/Log.h"
#include "providers/ImageHandling.h"

#include <boost/filesystem.hpp>

#include <exception>

namespace Utility {

bool imageRecompress(const boost::filesystem::path& source, const boost::filesystem::path& destination, size_t limit,
                     int& quality)
{
    try {
        auto image = ImageHandling::Image::load(source.wstring());
        while (quality >= 10) {
            image.saveJpeg(destination.wstring(), quality);
            if (boost::filesystem::file_size(destination) < limit) return true;
            quality -= 5;
        }
    } catch (const std::exception& e) {
        LOG_DEBUG_EX(e, "Error recompressing image: src = " << source.string() << ", dst = " << destination.string());
    }
    try {
        boost::filesystem::remove(destination);
    } catch (const std::exception& e) {
        LOG_DEBUG_EX(e, "Error deleting recompressed image: dst = " << destination.string());
    }
    return false;
}

} // namespace Utility
