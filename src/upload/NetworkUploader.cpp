#include "upload/NetworkUploader.h"

#include "model/NetworkStatus.h"
#include "storage/Storage.h"

namespace Kestrion {

NetworkUploader::NetworkUploader(WorkScheduler& scheduler, Storage& storage)
    : storage_(storage), work_(scheduler)
{
    work_.name("network");
}

NetworkUploader::~NetworkUploader() = default;

bool NetworkUploader::TriggerUpload()
{
    dataPending_.store(true);
    return storage_.PendingCount() != 0;
}

NetworkStatus NetworkUploader::GetStatus() const
{
    return NetworkStatus::Stopped;
}

void NetworkUploader::Stop(bool wait)
{
    WorkScheduler::Work work;
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        work = running_;
        running_ = WorkScheduler::Work();
    }
    work.interrupt();
    if (wait)
        work.join();
}

} // namespace Kestrion
