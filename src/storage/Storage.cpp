#include "storage/Storage.h"

namespace Kestrion {

Storage::Storage() = default;
Storage::~Storage() = default;

} // namespace Kestrion
