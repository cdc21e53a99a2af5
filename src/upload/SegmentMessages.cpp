#include "upload/SegmentMessages.h"

#include <vector>

namespace Kestrion::SegmentAnalytics {
namespace {

std::vector<std::string> paths(const std::string& type, const std::string& item, const std::string& key)
{
    std::vector<std::string> out;
    if (!item.empty()) out.push_back("segment." + type + ".items." + item + "." + key);
    out.push_back("segment." + type + ".default." + key);
    out.push_back("segment.default." + key);
    return out;
}

} // namespace

boost::optional<bool> lookupSetting(const ptree& settings, const std::string& type, const std::string& item,
                                    const std::string& key)
{
    for (const std::string& path : paths(type, item, key))
        if (const auto value = settings.get_optional<bool>(path)) return value;
    return boost::none;
}

boost::optional<ptree> lookupSettingTree(const ptree& settings, const std::string& type, const std::string& item,
                                         const std::string& key)
{
    for (const std::string& path : paths(type, item, key))
        if (const auto node = settings.get_child_optional(path)) return *node;
    return boost::none;
}

bool applySettings(const ptree& settings, Message& message)
{
    std::string type, item;
    switch (message.type) {
    case MessageType::identify: type = "identify"; break;
    case MessageType::track:
        type = "track";
        item = message.tree.get<std::string>("event", "<unknown>");
        break;
    case MessageType::screen:
        type = "screen";
        item = message.tree.get<std::string>("name", "<unknown>");
        break;
    default: type = message.tree.get<std::string>("type", "unknown"); break;
    }
    const auto enabled = lookupSetting(settings, type, item, "enabled");
    if (!enabled || !*enabled) return false;
    if (const auto integrations = lookupSettingTree(settings, type, item, "integrations"))
        message.tree.put_child("integrations", *integrations);
    return true;
}

} // namespace Kestrion::SegmentAnalytics
