#include "providers/win32/MSAA.h"

#include "core/Log.h"
#include "core/StringUtil.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

namespace {

std::string takeText(HRESULT result, const win32::ScopedBstr& text)
{
    if (result == S_OK && text && SysStringLen(text.get()) > 0) return StringUtil::WideToUtf8(text.get());
    return {};
}

} // namespace

Accessible::Accessible(IAccessible* accessible_, int childId_) : accessible(accessible_), childId(childId_)
{
    if (!accessible) throw std::logic_error("Null IAccessible interface");
    if (childId == CHILDID_SELF) owned.reset(accessible);
}

Accessible::Ptr Accessible::FromWindow(HWND window)
{
    win32::ComPtr<IAccessible> accessible;
    HRESULT result = AccessibleObjectFromWindow(window, OBJID_WINDOW, IID_IAccessible, accessible.putVoid());
    if (result != S_OK || !accessible) return nullptr;
    return std::make_shared<Accessible>(accessible.release(), CHILDID_SELF);
}

std::string Accessible::Name() const
{
    win32::ScopedBstr text;
    HRESULT result = accessible->get_accName(Variant(childId).get(), text.put());
    return takeText(result, text);
}

std::string Accessible::Value() const
{
    win32::ScopedBstr text;
    HRESULT result = accessible->get_accValue(Variant(childId).get(), text.put());
    return takeText(result, text);
}

std::string Accessible::Description() const
{
    win32::ScopedBstr text;
    HRESULT result = accessible->get_accDescription(Variant(childId).get(), text.put());
    return takeText(result, text);
}

int Accessible::Role() const
{
    Variant role;
    HRESULT result = accessible->get_accRole(Variant(childId).get(), role.put());
    return result == S_OK && role.type() == VT_I4 ? role.get().lVal : 0;
}

int Accessible::State() const
{
    Variant state;
    HRESULT result = accessible->get_accState(Variant(childId).get(), state.put());
    return result == S_OK && state.type() == VT_I4 ? state.get().lVal : 0;
}

int Accessible::ChildCount() const
{
    LONG count = 0;
    if (accessible->get_accChildCount(&count) != S_OK) return 0;
    if (count < 0) throw std::logic_error("Negative number of Accessible children");
    return count;
}

std::vector<Variant> Accessible::Children(int limit, bool& mismatchLogged) const
{
    std::vector<Variant> children;
    const int count = ChildCount();
    // The count comes from the other process: no more slots than the caller can use.
    const int asked = std::min(count, std::max(limit, 0));
    if (asked == 0) return children;
    std::vector<Variant> slots(static_cast<size_t>(asked));
    LONG obtained = 0;
    // S_FALSE: fewer children than asked for (some went meanwhile); those delivered are read.
    HRESULT result = AccessibleChildren(accessible, 0, asked, slots[0].put(), &obtained);
    if (result != S_OK && result != S_FALSE) return children;
    for (LONG i = 0; i < obtained && i < asked; ++i) children.push_back(std::move(slots[size_t(i)]));
    if (obtained != asked && !mismatchLogged) {
        mismatchLogged = true;
        LOG_ERROR("AccessibleChildren returned wrong number of children! " << obtained << " vs expected " << count);
    }
    return children;
}

Accessible::Ptr Accessible::Child(int id) const
{
    win32::ComPtr<IDispatch> dispatch;
    HRESULT result = accessible->get_accChild(Variant(id).get(), dispatch.put());
    if (result == S_OK && dispatch) {
        LOG_DEBUG("Fetched disp from id : " << id);
        auto child = dispatch.query<IAccessible>(IID_IAccessible);
        if (child) return std::make_shared<Accessible>(child.release(), CHILDID_SELF);
        return nullptr;
    }
    if (result == S_FALSE) {
        LOG_DEBUG("Using parent to access child : " << id);
        return std::make_shared<Accessible>(accessible, id);
    }
    return nullptr;
}

namespace MSAA {

namespace {

// What one walk may still visit.
struct WalkBudget {
    int nodesLeft = MaxWalkNodes;
    bool depthLogged = false;
    bool mismatchLogged = false;
};

// Depth-first, pre-order walk. The test answers 0 (look into the children), 1 (found: end the walk) or
// 2 (pass over the children). Answers 0 when the walk ended, 1 to go on.
template <class Test>
int recurse(const Accessible& node, Test& test, int depth, WalkBudget& budget)
{
    if (budget.nodesLeft-- <= 0) {
        if (budget.nodesLeft == -1) LOG_ERROR("Accessibility tree walk ended after " << MaxWalkNodes << " nodes");
        return 0;
    }
    int answer = test(node, depth);
    if (answer == 1) return 0;
    if (answer == 2) return 1;
    if (depth >= MaxWalkDepth) {
        if (!budget.depthLogged) LOG_ERROR("Accessibility tree deeper than " << MaxWalkDepth << " levels; passed over");
        budget.depthLogged = true;
        return 1;
    }
    // One child past the budget is enough for the walk to see that it ends there.
    for (auto& child : node.Children(budget.nodesLeft + 1, budget.mismatchLogged)) {
        if (child.type() != VT_DISPATCH || !child.get().pdispVal) continue; // simple elements are not visited
        win32::ComPtr<IAccessible> accessible;
        if (child.get().pdispVal->QueryInterface(IID_IAccessible, accessible.putVoid()) == S_OK && accessible) {
            Accessible childNode(accessible.release(), CHILDID_SELF);
            if (recurse(childNode, test, depth + 1, budget) == 0) return 0;
        }
        // the child's own dispatch reference is released when its Variant goes
    }
    return 1;
}

template <class Test>
int recurse(const Accessible& root, Test& test)
{
    WalkBudget budget;
    return recurse(root, test, 0, budget);
}

namespace recurse_functor {

// Logs each node it is asked about, then answers as the wrapped test.
template <class Test>
struct trace {
    Test& test;
    int operator()(const Accessible& node, int depth)
    {
        if (Log::IsEnabled(Log::DEBUG)) {
            LOG_DEBUG(std::string(size_t(4 * depth), ' ')
                      << "R: " << node.Role() << " S: " << node.State() << " C: " << node.ChildCount()
                      << " N: " << node.Name() << " V: " << node.Value() << " D: " << node.Description());
        }
        return test(node, depth);
    }
};

struct enumerate_all {
    int operator()(const Accessible&, int) { return 0; }
};

} // namespace recurse_functor

bool isValidUrl(const std::string& url)
{
    if (url.find(' ') != std::string::npos) return false;
    return url.find('/') != std::string::npos || url.find('.') != std::string::npos ||
        url.find(':') != std::string::npos;
}

// "about:blank", "mailto:x" name their scheme; "localhost:8080/x" or "example.com:81" is a host and port.
bool hasScheme(const std::string& url)
{
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return colon + 1 >= url.size() || !std::isdigit(static_cast<unsigned char>(url[colon + 1]));
}

template <class Info>
void search(HWND window, std::string& url, std::string& title, std::atomic<int>& failures)
{
    auto root = Accessible::FromWindow(window);
    if (!root) {
        LOG_DEBUG("INAVLID");
        return;
    }
    Info info;
    recurse(*root, info);
    if (info.resolved()) {
        url = info.url;
        title = info.title;
    }
    if (!url.empty()) {
        failures.store(0);
        return;
    }
    int seen = failures.load();
    if (seen >= 250 && failures.compare_exchange_strong(seen, 0)) {
        LOG_DEBUG("Logging url find...");
        Info again;
        recurse_functor::trace<Info> traced{again};
        recurse(*root, traced);
    } else {
        const int count = ++failures; // counted whether or not DEBUG lines are on
        LOG_DEBUG("Consecutive Failures : " << count);
    }
}

void logOutcome(const UrlInfoBase& info)
{
    if (info.url.empty())
        LOG_DEBUG(info.count << " tests, but no active document found");
    else
        LOG_TRACE(info.count << " tests to located active document");
}

} // namespace

int ChromeUrlInfo::operator()(const Accessible& node, int)
{
    ++count;
    switch (node.Role()) {
    case ROLE_SYSTEM_WINDOW:
    case ROLE_SYSTEM_CLIENT:
    case ROLE_SYSTEM_APPLICATION:
    case ROLE_SYSTEM_PANE:
    case ROLE_SYSTEM_GROUPING:
    case ROLE_SYSTEM_TOOLBAR:
    case ROLE_SYSTEM_PAGETABLIST: return 0;
    case ROLE_SYSTEM_PAGETAB:
        if (node.State() & STATE_SYSTEM_SELECTED) title = node.Name();
        return 2;
    case ROLE_SYSTEM_TEXT:
        if (!node.Name().empty()) {
            url = node.Value();
            return 1;
        }
        return 2;
    default: return 2;
    }
}

bool ChromeUrlInfo::resolved()
{
    if (url.empty()) {
        LOG_DEBUG(count << " tests, but no active document found");
        return false;
    }
    LOG_TRACE(count << " tests to located active document");
    if (!isValidUrl(url)) {
        LOG_DEBUG("Discarding a malformed URL: " << url);
        url.clear();
    } else if (url.find("://") == std::string::npos && !hasScheme(url)) {
        url = "http://" + url;
    }
    return !url.empty();
}

int IEUrlInfo::operator()(const Accessible& node, int)
{
    ++count;
    switch (node.Role()) {
    case ROLE_SYSTEM_WINDOW: return 0;
    case ROLE_SYSTEM_CLIENT:
        if (!StringUtil::StartsWith(node.Description(), "MSAAHTML")) return 0;
        url = node.Name();
        if (node.ChildCount() == 1) {
            if (auto child = node.Child(1)) title = child->Name();
        }
        return 1;
    default: return 2;
    }
}

bool IEUrlInfo::resolved()
{
    logOutcome(*this);
    return !url.empty();
}

int FirefoxUrlInfo::operator()(const Accessible& node, int)
{
    ++count;
    const bool hidden = (node.State() & (STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_OFFSCREEN)) != 0;
    switch (node.Role()) {
    case 0:
    case ROLE_SYSTEM_WINDOW:
    case ROLE_SYSTEM_APPLICATION:
    case ROLE_SYSTEM_GROUPING:
    case ROLE_SYSTEM_PROPERTYPAGE: return hidden ? 2 : 0;
    case ROLE_SYSTEM_DOCUMENT:
        if (hidden) return 2;
        url = node.Value();
        title = node.Name();
        return 1;
    default: return 2;
    }
}

bool FirefoxUrlInfo::resolved()
{
    logOutcome(*this);
    return !url.empty();
}

std::atomic<int>& chromeFailures()
{
    static std::atomic<int> failures{0};
    return failures;
}
std::atomic<int>& ieFailures()
{
    static std::atomic<int> failures{0};
    return failures;
}
std::atomic<int>& firefoxFailures()
{
    static std::atomic<int> failures{0};
    return failures;
}

void GetAccessibleChromeURL(HWND window, std::string& url, std::string& title)
{
    search<ChromeUrlInfo>(window, url, title, chromeFailures());
}

void GetAccessibleEdgeURL(HWND window, std::string& url, std::string& title)
{
    GetAccessibleChromeURL(window, url, title);
}

void GetAccessibleIEURL(HWND window, std::string& url, std::string& title)
{
    search<IEUrlInfo>(window, url, title, ieFailures());
}

void GetAccessibleFirefox(HWND window, std::string& url, std::string& title)
{
    search<FirefoxUrlInfo>(window, url, title, firefoxFailures());
}

std::string GetAccessibleName(HWND window)
{
    auto root = Accessible::FromWindow(window);
    return root ? root->Name() : std::string();
}

void EnumerateAccessible(HWND window)
{
    auto root = Accessible::FromWindow(window);
    if (!root) {
        LOG_DEBUG("Unable to enumerate window " << static_cast<const void*>(window) << " IAccessible not supported");
        return;
    }
    LOG_DEBUG("Enumerating hwnd : " << static_cast<const void*>(window));
    recurse_functor::enumerate_all all;
    recurse_functor::trace<recurse_functor::enumerate_all> traced{all};
    recurse(*root, traced);
}

} // namespace MSAA
