#include "platform/PidFile.h"

#include <boost/filesystem/operations.hpp>

#include <fstream>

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
    std::ofstream out(path_.string(), std::ios::binary | std::ios::app);
    if (out) out << "PID";
}

} // namespace Kestrion
