#include "storage/StorageReport.h"

#include "core/RankedMutex.h"
#include "core/Log.h"

#include <mutex>
#include <utility>

namespace Kestrion {
namespace {

// Logs what it would have sent; never delivers.
class LoggedReport : public StorageReport {
public:
    void SetClassification(int classification) override { classification_ = classification; }
    void AppendLine(const std::string& text) override { text_ += text + "\n"; }
    void Attach(const std::string& displayName, const std::string&) override { files_ += " " + displayName; }
    bool Send() override
    {
        LOG_ERROR("Storage report not sent (no error reporter), classification " << classification_ << ": " << text_
                                                                                 << "files:" << files_);
        return false;
    }

private:
    int classification_ = ProgramError;
    std::string text_;
    std::string files_;
};

Kestrion::RankedMutex<> makerMutex{Kestrion::LockRank::StorageReportMaker};
StorageReport::Maker& maker()
{
    static StorageReport::Maker instance;
    return instance;
}

} // namespace

StorageReport::~StorageReport() = default;

std::unique_ptr<StorageReport> StorageReport::Create()
{
    Maker current;
    {
        Kestrion::LockGuard lock(makerMutex);
        current = maker();
    }
    if (current) return current();
    return std::make_unique<LoggedReport>();
}

void StorageReport::SetMaker(Maker newMaker)
{
    Kestrion::LockGuard lock(makerMutex);
    maker() = std::move(newMaker);
}

} // namespace Kestrion
