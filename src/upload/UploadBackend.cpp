#include "upload/UploadBackend.h"

#include <atomic>

namespace Kestrion {
namespace {

std::atomic<UploadBackend*> installed{nullptr};

} // namespace

UploadBackend* UploadBackend::Installed() { return installed.load(); }

void UploadBackend::Install(UploadBackend* backend) { installed.store(backend); }

void UploadBackend::Uninstall(UploadBackend* backend)
{
    UploadBackend* expected = backend;
    installed.compare_exchange_strong(expected, nullptr);
}

} // namespace Kestrion
