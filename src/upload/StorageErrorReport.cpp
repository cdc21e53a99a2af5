#include "upload/StorageErrorReport.h"

#include "storage/StorageReport.h"
#include "upload/ErrorReport.h"

#include <memory>

namespace Kestrion {
namespace {

class StorageErrorReport : public StorageReport {
public:
    void SetClassification(int classification) override
    {
        report_.setClassification(static_cast<ErrorReport::Classification>(classification));
    }
    void AppendLine(const std::string& text) override { report_ << text << std::endl; }
    void Attach(const std::string& displayName, const std::string& storageName) override
    {
        report_ << ErrorReport::StorageFile{displayName, storageName};
    }
    // The damaged files count as delivered only when they went up with the report.
    bool Send() override { return report_.send() && report_.deliveredWhole(); }

private:
    ErrorReport report_;
};

} // namespace

void InstallStorageErrorReports()
{
    StorageReport::SetMaker([] { return std::make_unique<StorageErrorReport>(); });
}

void UninstallStorageErrorReports() { StorageReport::SetMaker(nullptr); }

} // namespace Kestrion
