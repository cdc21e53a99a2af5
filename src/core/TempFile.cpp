#include "core/TempFile.h"

#include "core/DataUtil.h"
#include "core/Log.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace Utility {

namespace {

const std::string kMarker = "XXXXXX";

std::string fileName(const std::string& nameTemplate)
{
    const std::wstring unique = UniqueName();
    const std::string name(unique.begin(), unique.end()); // hex digits, dashes and digits only
    std::string result = nameTemplate;
    const std::size_t marker = result.find(kMarker);
    if (marker == std::string::npos) {
        return name + result;
    }
    return result.replace(marker, kMarker.size(), name);
}

// Creates the file only when nothing of that name exists ("x": exclusive), so the name is ours.
bool createExclusively(const boost::filesystem::path& path)
{
    if (std::FILE* file = std::fopen(path.string().c_str(), "wbx")) {
        std::fclose(file);
        return true;
    }
    const int error = errno;
    if (error == EEXIST) {
        return false;
    }
    throw boost::filesystem::filesystem_error("Unable to create temp file", path,
                                              boost::system::error_code(error, boost::system::generic_category()));
}

} // namespace

TempFile::TempFile(const boost::filesystem::path& folder, const std::string& nameTemplate)
{
    boost::filesystem::path candidate;
    do {
        candidate = folder / fileName(nameTemplate);
        // The template may name a subfolder: create every missing level above the file.
        boost::filesystem::create_directories(candidate.parent_path());
    } while (boost::filesystem::exists(candidate) || !createExclusively(candidate));
    path_ = candidate;
    owned_ = true;
}

TempFile::TempFile(TempFile&& other) noexcept : owned_(other.owned_), path_(std::move(other.path_))
{
    other.owned_ = false;
    other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept
{
    if (this != &other) {
        removeFile();
        owned_ = other.owned_;
        path_ = std::move(other.path_);
        other.owned_ = false;
        other.path_.clear();
    }
    return *this;
}

TempFile::~TempFile() { removeFile(); }

void TempFile::removeFile() noexcept
{
    try {
        if (owned_ && !path_.empty() && boost::filesystem::exists(path_)) {
            boost::filesystem::remove(path_);
        }
    } catch (...) {
        try {
            LOG_DEBUG("Unable to delete temp file: " << path_.string());
        } catch (...) {
        }
    }
}

void TempFile::OpenForReading(std::unique_ptr<std::istream>& stream, uint64_t& size) const
{
    size = 0;
    stream.reset();
    auto file = std::make_unique<std::ifstream>(path_.string(), std::ios::binary | std::ios::ate);
    if (file->is_open()) {
        size = static_cast<uint64_t>(static_cast<std::streamoff>(file->tellg()));
        file->seekg(0);
    }
    stream = std::move(file);
}

void TempFile::OpenForWriting(std::unique_ptr<std::ostream>& stream) const
{
    stream = std::make_unique<std::ofstream>(path_.string(), std::ios::binary | std::ios::trunc);
}

} // namespace Utility
