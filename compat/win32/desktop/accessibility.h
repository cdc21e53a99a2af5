// Accessibility trees of the desktop model: MSAA objects and UI Automation elements attached to windows,
// with live counts of COM objects and BSTRs so tests can check that every reference is released once.
#pragma once
#include "compat/win32/api/ole.h"

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace compat::desktop {

// One MSAA node. A child marked simpleElement is reached through its parent's interface by child id
// (AccessibleChildren delivers it as VT_I4, get_accChild answers S_FALSE); the others are objects of their own.
struct AccNode {
    LONG role = 0;
    LONG state = 0;
    std::wstring name, value, description;
    bool simpleElement = false;
    bool roleUnreadable = false; // get_accRole fails
    std::optional<LONG> reportedChildCount; // get_accChildCount answers this instead of the real count
    int listsItself = 0; // the node lists itself this many times after its children
    std::vector<AccNode> children;
};

// Attaches a tree to a window (replacing an earlier one); AccessibleObjectFromWindow then answers its root.
void setAccessible(HWND window, const AccNode& root);

// One UI Automation element: property id -> an integer or a string.
struct UiaNode {
    std::map<PROPERTYID, std::variant<LONG, std::wstring>> properties;
    std::vector<UiaNode> children;
};
void setUiaTree(HWND window, const UiaNode& root);
// Whether CoCreateInstance can make the UI Automation object (default true).
void setUiAutomationAvailable(bool available);

// COM objects of the stand-in alive now (created and not yet released to zero).
long liveComObjects();
// AddRef or Release calls on an object whose last reference was already released (since the last reset).
long comReferenceErrors();
// The largest count AccessibleChildren was asked for (since the last reset).
long largestChildrenRequest();
// BSTRs allocated and not yet freed.
long liveBstrs();

} // namespace compat::desktop
