// Building blocks for the stand-in's MSAA trees.
#pragma once
#include "compat/win32/desktop.h"

#include <string>
#include <vector>

namespace providers_test {

inline compat::desktop::AccNode node(LONG role, std::wstring name = L"", std::wstring value = L"", LONG state = 0,
                                     std::vector<compat::desktop::AccNode> children = {})
{
    compat::desktop::AccNode n;
    n.role = role;
    n.name = std::move(name);
    n.value = std::move(value);
    n.state = state;
    n.children = std::move(children);
    return n;
}

// A child reached through its parent's interface by child id.
inline compat::desktop::AccNode simple(LONG role, std::wstring name = L"", std::wstring value = L"")
{
    auto n = node(role, std::move(name), std::move(value));
    n.simpleElement = true;
    return n;
}

} // namespace providers_test
