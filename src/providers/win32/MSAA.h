// Address and title of a browser's active tab from its MSAA (IAccessible) tree. The calling thread must have
// initialised COM. Outputs are replaced only when the search succeeds.
#pragma once
#include "compat/win32/windows_api.h"
#include "platform/win32/ScopedHolders.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// One OLE VARIANT, cleared when destroyed.
using Variant = win32::ScopedVariant;

// One node of an MSAA tree: an interface and a child id. Child id 0 owns one reference to the interface;
// any other child id is a simple element that borrows its parent's interface.
class Accessible {
public:
    using Ptr = std::shared_ptr<Accessible>;

    Accessible(IAccessible* accessible, int childId);
    Accessible(const Accessible&) = delete;
    Accessible& operator=(const Accessible&) = delete;

    static Ptr FromWindow(HWND window);

    std::string Name() const;
    std::string Value() const;
    std::string Description() const;
    int Role() const;
    int State() const;
    int ChildCount() const;
    // At most limit of them, whatever count the node announces. A delivered count other than the one asked for
    // is logged while mismatchLogged is false, which it then becomes (one line for a whole walk).
    std::vector<Variant> Children(int limit, bool& mismatchLogged) const;
    Ptr Child(int childId) const;

    IAccessible* get() const { return accessible; }
    int id() const { return childId; }

private:
    win32::ComPtr<IAccessible> owned; // the reference of a child id 0 node
    IAccessible* accessible;
    int childId;
};

namespace MSAA {

// Bounds of one walk over a tree that another process serves: below this depth children are passed over,
// and the walk ends after this many nodes (a tree may list a node among its own descendants).
constexpr int MaxWalkDepth = 128;
constexpr int MaxWalkNodes = 10000;

struct UrlInfoBase {
    std::string url;
    std::string title;
    int count = 0;
};

struct ChromeUrlInfo : UrlInfoBase {
    int operator()(const Accessible& node, int depth);
    bool resolved();
};
struct IEUrlInfo : UrlInfoBase {
    int operator()(const Accessible& node, int depth);
    bool resolved();
};
struct FirefoxUrlInfo : UrlInfoBase {
    int operator()(const Accessible& node, int depth);
    bool resolved();
};

void GetAccessibleChromeURL(HWND window, std::string& url, std::string& title);
void GetAccessibleEdgeURL(HWND window, std::string& url, std::string& title);
void GetAccessibleIEURL(HWND window, std::string& url, std::string& title);
void GetAccessibleFirefox(HWND window, std::string& url, std::string& title);

std::string GetAccessibleName(HWND window);
// Logs the window's whole tree (diagnostics).
void EnumerateAccessible(HWND window);

// The consecutive-failure counters of the three searches (Chromium, Internet Explorer, Firefox); grabs on
// several threads share them.
std::atomic<int>& chromeFailures();
std::atomic<int>& ieFailures();
std::atomic<int>& firefoxFailures();

} // namespace MSAA
