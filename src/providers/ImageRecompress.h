// Re-encoding of a stored image as JPEG at falling quality until it fits a size limit.
#pragma once
#include <boost/filesystem/path.hpp>

#include <cstddef>

namespace Utility {

// Saves the source image as JPEG at the destination, starting at `quality` and lowering it by 5 while the
// file is not below `limit` bytes. True when a file under the limit was written; `quality` then holds the
// quality used. Gives up below quality 10 (or on any error), removing the destination. Never throws.
bool imageRecompress(const boost::filesystem::path& source, const boost::filesystem::path& destination, size_t limit,
                     int& quality);

} // namespace Utility
