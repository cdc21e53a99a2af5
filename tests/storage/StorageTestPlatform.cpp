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

namespace {

class CapturedReport : public Kestrion::StorageReport {
public:
    explicit CapturedReport(ReportCapture& capture) : capture_(capture) {}
    void SetClassification(int classification) override { report_.classification = classification; }
    void AppendLine(const std::string& text) override { report_.text += text + "\n"; }
    void Attach(const std::string& displayName, const std::string& storageName) override
    {
        std::ifstream in(Kestrion::Platform::Instance().GetStoragePath(storageName).string(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        report_.files.emplace_back(displayName, content.str());
    }
    bool Send() override
    {
        capture_.sent.push_back(report_);
        return capture_.deliver;
    }

private:
    ReportCapture& capture_;
    SentReport report_;
};

} // namespace

ReportCapture::ReportCapture()
{
    Kestrion::StorageReport::SetMaker([this] { return std::make_unique<CapturedReport>(*this); });
}

ReportCapture::~ReportCapture() { Kestrion::StorageReport::SetMaker(nullptr); }

} // namespace storage_testing
