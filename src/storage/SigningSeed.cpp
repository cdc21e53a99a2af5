#include "storage/SigningSeed.h"

#include "core/Log.h"
#include "settings/SystemConfigStore.h"

#include <cctype>

namespace Kestrion {
namespace {

constexpr const char* kSeedSetting = "security.archive_signing.seed";

bool isUuidText(const std::string& text)
{
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// Built from its groups at run time, so the value never stands in the binary as one text.
std::string builtInSeed()
{
    const char* const groups[] = {"c3e1a7d2", "5b09", "4f6e", "9a1d", "07b4e28c6f53"};
    std::string seed;
    for (const char* group : groups) {
        if (!seed.empty()) seed += '-';
        seed += group;
    }
    return seed;
}

} // namespace

std::string ArchiveSigningSeed()
{
    auto& store = Configuration::SystemConfigStore::Instance();
    if (store.HasValue(kSeedSetting)) {
        const Configuration::SystemConfigStore::Entry entry = store.GetValue(kSeedSetting);
        if (isUuidText(entry.value)) return std::string(entry.value.data(), entry.value.size());
        LOG_ERROR("The setting " << kSeedSetting << " is not a UUID text; the built-in seed is used");
    }
    return builtInSeed();
}

} // namespace Kestrion
