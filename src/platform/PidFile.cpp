#include "platform/PidFile.h"

#include "core/FileIO.h"
#include "core/Log.h"

#include <boost/filesystem/operations.hpp>

#include <string>

namespace Kestrion {

namespace {
const char* const kMarkerName = "kestrion.pid";
}

std::string PidFile::FileName(const std::string& prefix)
{
    return prefix.empty() ? std::string(kMarkerName) : prefix + "_" + kMarkerName;
}

PidFile::PidFile() = default;

PidFile::PidFile(const boost::filesystem::path& dataDir, const std::string& prefix) : path_(dataDir / FileName(prefix))
{
    create();
}

PidFile::~PidFile()
{
    if (path_.empty()) return;
    boost::system::error_code ignored;
    boost::filesystem::remove(path_, ignored);
}

void PidFile::create()
{
    if (path_.empty()) return;
    boost::system::error_code ec;
    existed_ = boost::filesystem::exists(path_, ec);
    // "PID" appended to what an unclean run left, written whole through the file seam.
    std::string content;
    if (existed_ && File::ReadWholeFile(path_, content, 1 << 16)) content.clear();
    if (const std::error_code error = File::ReplaceAtomically(path_, content + "PID", {0600, false}))
        LOG_ERROR("Unable to write " << path_.string() << ": " << error.message());
}

} // namespace Kestrion
