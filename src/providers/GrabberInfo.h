// The record of one URL request: the application whose URL is wanted, and the title and URL found.
#pragma once
#include "providers/Interfaces.h"

#include <utility>

namespace core::providers::impl {

// Six strings in this order: id, name, binary, version (input), title, url (output).
struct GrabberInfo : ApplicationInfo, UrlInfo {
    GrabberInfo() = default;
    explicit GrabberInfo(const ApplicationInfo& application) : ApplicationInfo(application) {}
    explicit GrabberInfo(ApplicationInfo&& application) : ApplicationInfo(std::move(application)) {}

    const ApplicationInfo& application() const { return *this; }
    const UrlInfo& urlInfo() const { return *this; }
};

} // namespace core::providers::impl
