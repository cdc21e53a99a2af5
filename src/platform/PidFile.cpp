#include "platform/PidFile.h"

#include "core/FileIO.h"

#include <boost/filesystem/operations.hpp>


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
    std::error_code error; // appended without following a link planted at the name
    const File::Handle file = File::OpenForAppend(path_, error);
    if (error) return;
    (void)File::WriteAll(file, "PID");
    File::Close(file);
}

} // namespace Kestrion
