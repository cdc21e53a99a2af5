#include "settings/Configuration.h"

namespace Kestrion::Configuration {

void Initialize(const boost::filesystem::path& dataDir)
{
    auto& store = ConfigStore::Instance();
    // The system values are read this once per process; later changes take effect at the next start.
    store.LoadSystemValues();
    store.SetFilePath(dataDir / "settings.json");
    store.LoadConfig();
}

bool Contains(const std::string& key) { return ConfigStore::Instance().Contains(key); }

} // namespace Kestrion::Configuration
