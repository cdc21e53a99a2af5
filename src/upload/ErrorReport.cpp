#include "upload/ErrorReport.h"

#include "core/DataUtil.h"
#include "core/Log.h"
#include "core/StringUtil.h"
#include "core/TempFile.h"
#include "platform/Platform.h"
#include "upload/ErrorReportDelivery.h"

#include <boost/core/demangle.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include <utf8.h>

#include <memory>
#include <typeinfo>

namespace Kestrion {
namespace {

constexpr std::size_t kMaxTextBytes = 2000;
constexpr std::size_t kLineBuffer = 2048;
constexpr std::size_t kCopyBlock = 4096;

bool usable(const std::unique_ptr<std::istream>& stream, std::streamoff size) { return stream && *stream && size > 0; }

} // namespace

std::string ErrorReport::ClassificationText(Classification classification)
{
    switch (classification) {
    case program_error: return "program_error";
    case terminated: return "terminated";
    case unhandled_exception: return "unhandled_exception";
    case send_logs: return "send_logs";
    case requested_logs: return "requested_logs";
    case terminated_shutdown: return "terminated_shutdown";
    case security_error: return "security_error";
    case terminated_helper: return "terminated_helper";
    }
    return "program_error";
}

ErrorReport::ErrorReport(Classification classification)
    : folder_("Temp/" + StringUtil::WideToUtf8(Utility::UniqueName().c_str())), classification_(classification)
{}

ErrorReport::~ErrorReport() = default;

ErrorReport& ErrorReport::setClassification(Classification classification)
{
    classification_ = classification;
    return *this;
}

ErrorReport& ErrorReport::operator<<(std::ostream& (*manipulator)(std::ostream&))
{
    text_ << manipulator;
    return *this;
}

ErrorReport& ErrorReport::operator<<(std::streambuf* buffer)
{
    if (buffer != nullptr && buffer->sgetc() != std::char_traits<char>::eof()) text_ << buffer;
    return *this;
}

ErrorReport& ErrorReport::addText(const std::string& title, const std::string& text)
{
    if (!title.empty()) text_ << title << std::endl;
    if (text.size() <= kMaxTextBytes) {
        text_ << text;
    } else {
        const std::string head = text.substr(0, kMaxTextBytes);
        std::string cleaned;
        utf8::replace_invalid(head.begin(), head.end(), std::back_inserter(cleaned));
        text_ << "(truncated long text)" << std::endl << cleaned << "...";
    }
    text_ << std::endl << std::endl;
    return *this;
}

ErrorReport& ErrorReport::printLastLines(std::istream& input)
{
    std::vector<char> buffer(kLineBuffer, '\0');
    input.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::vector<std::string> lines;
    while (!input.eof() && !input.fail()) {
        std::fill(buffer.begin(), buffer.end(), '\0');
        input.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        lines.emplace_back(buffer.data());
    }
    text_ << "last " << lines.size() << " lines :" << std::endl << std::endl;
    for (const std::string& line : lines) text_ << line << std::endl;
    text_ << std::endl;
    return *this;
}

ErrorReport& ErrorReport::printException(const std::exception& exception)
{
    // The type and text only: the library's full dump names memory addresses of this process.
    text_ << std::endl << boost::core::demangle(typeid(exception).name()) << ": " << exception.what() << std::endl;
    return *this;
}

void ErrorReport::attach(const std::string& name, std::istream& input)
{
    const std::string path = folder_ + "/" + std::to_string(counter_++);
    std::unique_ptr<std::ostream> output;
    Platform::Instance().CreateStorageFile(path, output);
    if (!output || !*output) {
        LOG_INFO("Stream not valid, skipping file " << path);
        return;
    }
    {
        boost::iostreams::gzip_params params(9);
        params.mtime = 0;
        boost::iostreams::filtering_ostream compressed;
        compressed.push(boost::iostreams::gzip_compressor(params, kCopyBlock));
        compressed.push(*output, kCopyBlock);
        std::vector<char> block(kCopyBlock);
        while (input) {
            input.read(block.data(), static_cast<std::streamsize>(block.size()));
            if (input.gcount() > 0) compressed.write(block.data(), input.gcount());
        }
        compressed.pop();
        compressed.pop();
    }
    output->flush();
    output.reset();
    attachments_.push_back(TempFile{path, name});
}

ErrorReport& ErrorReport::operator<<(const StorageFile& file)
{
    std::unique_ptr<std::istream> stream;
    std::streamoff size = 0;
    Platform::Instance().OpenStorageFile(file.path, stream, size);
    if (!usable(stream, size)) {
        LOG_INFO("Stream not valid, skipping file " << file.path);
        return *this;
    }
    attach(file.name, *stream);
    return *this;
}

ErrorReport& ErrorReport::operator<<(const LogFile& file)
{
    try {
        Utility::TempFile copy(Platform::Instance().GetStoragePath(folder_), file.name);
        boost::system::error_code ignored;
        boost::filesystem::remove(copy.path(), ignored); // the copy takes the free name
        if (!Log::CopyLogFile(Platform::Instance().GetStoragePath(file.path), copy.path())) {
            LOG_INFO("Stream not valid, skipping file " << file.path);
            return *this;
        }
        std::unique_ptr<std::istream> stream;
        uint64_t size = 0;
        copy.OpenForReading(stream, size);
        if (stream && *stream) attach(file.name, *stream);
    } catch (const std::exception& e) {
        LOG_INFO("Stream not valid, skipping file " << file.path);
    }
    return *this;
}

ErrorReport& ErrorReport::operator<<(const StreamFile& file)
{
    attach(file.name, file.stream);
    return *this;
}

bool ErrorReport::send()
{
    ErrorReportDelivery delivery;
    std::vector<std::string> uploaded;
    std::set<std::string> names;
    for (const TempFile& file : attachments_) {
        std::unique_ptr<std::istream> stream;
        std::streamoff size = 0;
        Platform::Instance().OpenStorageFile(file.path, stream, size);
        if (!usable(stream, size)) {
            text_ << " ----- " << std::endl << "Could not attach missing or empty file : " << file.name << std::endl;
            LOG_INFO("Stream not valid, skipping file " << file.name);
            continue;
        }
        try {
            uploaded.push_back(delivery.upload(file.name, *stream, size));
            names.insert(file.name);
        } catch (const std::exception& e) {
            text_ << " ----- " << std::endl << "Could not upload file : " << file.name << std::endl;
            printException(e);
            text_ << std::endl << " ----- " << std::endl;
            LOG_ERROR_EX(e, "Unable to attach file to error report : " << file.name);
        }
    }
    Platform::Instance().DeleteStorageDirectory(folder_);
    posted_ = delivery.post(ClassificationText(classification_), text_.str(), uploaded);
    delivered_ = posted_ ? std::move(names) : std::set<std::string>();
    return posted_;
}

std::set<std::string> ErrorReport::attachmentNames() const
{
    std::set<std::string> names;
    for (const TempFile& file : attachments_) names.insert(file.name);
    return names;
}

} // namespace Kestrion
