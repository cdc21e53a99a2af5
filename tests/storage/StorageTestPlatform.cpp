#include "StorageTestPlatform.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>

namespace storage_testing {

bool FaultPlan::hit() {
    if (at == 0 || ++count != at) return false;
    if (action == Action::Kill) raise(SIGKILL);
    return true;
}

namespace {

class CountingBuf : public std::streambuf {
public:
    CountingBuf(const std::string& path, FaultPlan& plan) : plan_(plan) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        setp(buffer_, buffer_ + sizeof buffer_);
    }
    ~CountingBuf() override {
        if (fd_ >= 0) ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        if (off != 0 || dir != std::ios_base::cur) return pos_type(off_type(-1));
        return pos_type(off_type(written_ + (pptr() - pbase())));
    }
    int sync() override {
        if (!drain()) return -1;
        return plan_.hit() ? -1 : 0;
    }

private:
    bool drain() {
        const auto size = pptr() - pbase();
        if (size == 0) return true;
        if (plan_.hit()) return false;
        if (::write(fd_, pbase(), static_cast<size_t>(size)) != size) return false;
        written_ += size;
        setp(buffer_, buffer_ + sizeof buffer_);
        return true;
    }

    FaultPlan& plan_;
    int fd_ = -1;
    off_type written_ = 0;
    char buffer_[256];
};

class CountingStream : public std::ostream {
public:
    CountingStream(const std::string& path, FaultPlan& plan) : std::ostream(nullptr), buf_(path, plan) {
        rdbuf(&buf_);
        if (!buf_.isOpen()) setstate(std::ios::badbit);
    }

private:
    CountingBuf buf_;
};

} // namespace

StorageTestPlatform::StorageTestPlatform(const boost::filesystem::path& dataDir) {
    InitializeLocal(dataDir, "", false);
}

StorageTestPlatform::~StorageTestPlatform() = default;

void StorageTestPlatform::CreateStorageFile(const std::string& name, std::unique_ptr<std::ostream>& stream) {
    const auto path = GetStoragePath(name);
    boost::filesystem::create_directories(path.parent_path());
    stream = std::make_unique<CountingStream>(path.string(), plan);
}

void StorageTestPlatform::DeleteStorageFile(const std::string& name) {
    if (plan.hit()) throw std::runtime_error("injected failure removing " + name);
    Platform::DeleteStorageFile(name);
}

void StorageTestPlatform::RenameStorageFile(const std::string& from, const std::string& to) {
    if (plan.hit()) throw std::runtime_error("injected failure renaming " + from);
    Platform::RenameStorageFile(from, to);
}

namespace {

class CapturedReport : public Kestrion::StorageReport {
public:
    explicit CapturedReport(ReportCapture& capture) : capture_(capture) {}
    void SetClassification(int classification) override { report_.classification = classification; }
    void AppendLine(const std::string& text) override { report_.text += text + "\n"; }
    void Attach(const std::string& displayName, const std::string& storageName) override {
        std::ifstream in(Kestrion::Platform::Instance().GetStoragePath(storageName).string(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        report_.files.emplace_back(displayName, content.str());
    }
    bool Send() override {
        capture_.sent.push_back(report_);
        return capture_.deliver;
    }

private:
    ReportCapture& capture_;
    SentReport report_;
};

} // namespace

ReportCapture::ReportCapture() {
    Kestrion::StorageReport::SetMaker([this] { return std::make_unique<CapturedReport>(*this); });
}

ReportCapture::~ReportCapture() { Kestrion::StorageReport::SetMaker(nullptr); }

} // namespace storage_testing
