#include "upload/NetworkUploader.h"

namespace Kestrion {

NetworkUploader::NetworkUploader(WorkScheduler& scheduler, Storage& storage)
    : storage_(storage), work_(scheduler)
{
    work_.name("network");
}

NetworkUploader::~NetworkUploader() = default;

} // namespace Kestrion
