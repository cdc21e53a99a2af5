// The clean-shutdown marker: a file in the data folder that exists while a process runs and is removed
// when it ends cleanly. A file found at start-up means the previous run did not shut down cleanly.
#pragma once
#include <boost/filesystem/path.hpp>

#include <string>

namespace Kestrion {

class PidFile {
public:
    // No marker wanted: empty path, never existed before.
    PidFile();
    // "kestrion.pid" (or "<prefix>_kestrion.pid") in dataDir; created at once.
    PidFile(const boost::filesystem::path& dataDir, const std::string& prefix);
    // Removes the file; every error (empty path, missing file) is ignored.
    ~PidFile();
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;

    // Records whether the file is present, then appends "PID" to it. A failed write reports nothing.
    void create();

    bool existedBefore() const { return existed_; }
    const boost::filesystem::path& path() const { return path_; }

    static std::string FileName(const std::string& prefix);

private:
    bool existed_ = false;
    boost::filesystem::path path_;
};

} // namespace Kestrion
