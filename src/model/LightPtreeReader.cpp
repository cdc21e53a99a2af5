#include "model/LightPtreeReader.h"

namespace archive {

void ptree_iarchive::read(const boost::property_tree::ptree& node,
                          std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& element : node) {
        const auto& children = element.second;
        if (children.empty()) continue; // no value to pair
        auto first = children.begin();
        if (first->first.empty()) {
            // a JSON array: ["key", "value", ...]
            auto second = std::next(first);
            values.emplace_back(first->second.data(), second == children.end() ? std::string() : second->second.data());
        } else {
            // a JSON object: {"key": "value", ...}
            values.emplace_back(first->first, first->second.data());
        }
    }
}

} // namespace archive
