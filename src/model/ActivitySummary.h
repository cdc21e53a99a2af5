// What a finished activity block turns into for upload: its reading cut to a new length, and its raw
// application and URL lists folded into one entry per application and per URL, cut at the block's end.
// Written over the block's shape (a reading with tracked/mouse/keyboard/overall counters, lists of records
// with tracked and activation counters) so that the block record's own operations delegate here.
#pragma once
#include "core/Log.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Kestrion::ActivitySummary {

// Sets the tracked seconds; when shorter, scales mouse, keyboard and overall by the same ratio (nearest, halves
// away from zero); then caps each of them to the tracked seconds.
template <class Reading>
void adjustTracked(Reading& reading, uint16_t tracked)
{
    if (tracked < reading.tracked) {
        const float ratio = static_cast<float>(tracked) / static_cast<float>(reading.tracked);
        const auto scale = [ratio](uint16_t counter) {
            return static_cast<uint16_t>(std::lround(static_cast<float>(counter) * ratio));
        };
        reading.mouse = scale(reading.mouse);
        reading.keyboard = scale(reading.keyboard);
        reading.overall = scale(reading.overall);
    }
    reading.tracked = tracked;
    const auto cap = [&reading](uint16_t& counter, const char* what) {
        if (counter > reading.tracked) {
            LOG_INFO(what << " reading (" << counter << ") is greater than tracked reading (" << reading.tracked
                          << ") and will be adjusted");
            counter = reading.tracked;
        }
    };
    cap(reading.overall, "Overall");
    cap(reading.mouse, "Mouse");
    cap(reading.keyboard, "Keyboard");
}

// One entry per application key (the program file, else the id), in byte order of the key. An entry carries the
// texts of the last record merged into it, the sum of the records' seconds less what runs past the block's end,
// and in `activation` the number of records merged. Records with neither program file nor id share the entry
// "kestrion-unknown"; records starting after the block's end are dropped.
template <class Block>
auto applicationSummary(const Block& block)
{
    using Application = typename decltype(block.applications)::value_type;
    const unsigned blockTracked = block.reading.tracked;
    LOG_DEBUG("Summarizing " << block.applications.size() << " application records");
    std::map<std::string, Application> entries;
    for (const Application& raw : block.applications) {
        Application r = raw;
        if (r.binary.empty() && r.id.empty()) {
            LOG_DEBUG("Unkown application record : " << r.activation << "/" << r.tracked);
            r.id = "kestrion-unknown";
        }
        const std::string key = r.binary.empty() ? r.id : r.binary;
        if (r.activation > blockTracked) {
            LOG_DEBUG("Discarding app : " << key << " - " << r.tracked << "  " << blockTracked << "/" << r.activation);
            continue;
        }
        LOG_DEBUG("Adding: " << key << " - " << r.activation << "/" << r.tracked);
        Application& entry = entries.try_emplace(key, Application{}).first->second;
        const uint16_t tracked = static_cast<uint16_t>(entry.tracked + r.tracked);
        const uint16_t merged = static_cast<uint16_t>(entry.activation + 1);
        entry = r; // the texts of the last record win
        entry.tracked = tracked;
        entry.activation = merged;
        const int over = static_cast<int>(r.activation) + static_cast<int>(r.tracked) - static_cast<int>(blockTracked);
        if (over > 0) {
            LOG_DEBUG("Adjusting application time : " << key << " -" << over);
            entry.tracked = static_cast<uint16_t>(entry.tracked - over);
        }
    }
    std::vector<Application> summary;
    summary.reserve(entries.size());
    LOG_DEBUG("Summary activity for tracked apps:");
    for (auto& [key, entry] : entries) {
        LOG_DEBUG("App " << key << ", time " << entry.tracked << "s");
        summary.push_back(std::move(entry));
    }
    return summary;
}

// One entry per URL, in byte order of the URL, with the title of the last record merged and the summed seconds
// cut at the block's end; empty URLs and records starting after the block's end are dropped.
template <class Block>
auto urlSummary(const Block& block)
{
    using Url = typename decltype(block.urls)::value_type;
    const unsigned blockTracked = block.reading.tracked;
    LOG_DEBUG("Summarizing " << block.urls.size() << " URL records");
    std::map<std::string, Url> entries;
    for (const Url& r : block.urls) {
        if (r.url.empty()) {
            LOG_DEBUG("Discarding empty URL record : " << r.tracked);
            continue;
        }
        if (r.activation > blockTracked) {
            LOG_DEBUG("Discarding URL : " << r.url << " - " << r.tracked << "  " << blockTracked << "/"
                                          << r.activation);
            continue;
        }
        LOG_DEBUG("Adding: " << r.url << " - " << r.activation << "/" << r.tracked);
        Url& entry = entries.try_emplace(r.url, Url{}).first->second;
        entry.url = r.url;
        entry.name = r.name;
        entry.tracked = static_cast<uint16_t>(entry.tracked + r.tracked);
        const int over = static_cast<int>(r.activation) + static_cast<int>(r.tracked) - static_cast<int>(blockTracked);
        if (over > 0) {
            LOG_DEBUG("Adjusting URL time : " << r.url << " -" << over);
            entry.tracked = static_cast<uint16_t>(entry.tracked - over);
        }
    }
    std::vector<Url> summary;
    summary.reserve(entries.size());
    LOG_DEBUG("Summary activity for tracked URLs:");
    for (auto& [url, entry] : entries) {
        LOG_DEBUG("URL " << url << ", time " << entry.tracked << "s");
        summary.push_back(std::move(entry));
    }
    return summary;
}

} // namespace Kestrion::ActivitySummary
