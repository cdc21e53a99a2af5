// A temporary file with a unique name, deleted when its owner goes away. The name is reserved at once: the
// file is created, empty and exclusively, when the name is picked, so two owners never share one.
#pragma once
#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace Utility {

class TempFile {
public:
    TempFile() = default;
    // Picks a free name in the folder (creating missing folders): the template with its first "XXXXXX"
    // replaced by a unique name, or the unique name followed by the template when it has no marker.
    // Throws boost::filesystem::filesystem_error when the folder or the file cannot be created.
    TempFile(const boost::filesystem::path& folder, const std::string& nameTemplate);
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const boost::filesystem::path& path() const { return path_; }
    bool owned() const { return owned_; }
    // Keeps the file when the object goes.
    void Release() { owned_ = false; }
    // Binary, positioned at 0; size is the file's length. A file that cannot be opened gives a failed stream
    // and size 0.
    void OpenForReading(std::unique_ptr<std::istream>& stream, uint64_t& size) const;
    // Binary, truncating.
    void OpenForWriting(std::unique_ptr<std::ostream>& stream) const;

private:
    void removeFile() noexcept;

    bool owned_ = false;
    boost::filesystem::path path_;
};

} // namespace Utility
