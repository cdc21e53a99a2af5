// MSAA objects and UI Automation elements over the desktop model's trees, with live reference counts.
#include "compat/win32/internal/ole_objects.h"
#include "compat/win32/desktop/accessibility.h"
#include "compat/win32/internal/failure.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace {

const IID IID_IUIAutomation = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
const IID IID_IUIAutomation5 = {0x25F700C8, 0xD816, 0x4057, {0xA9, 0xDC, 0x3C, 0xBD, 0xEE, 0x77, 0xE2, 0x56}};
const CLSID CLSID_CUIAutomation8 = {0xe22ad333, 0xb25f, 0x460c, {0x83, 0xd0, 0x05, 0x81, 0x10, 0x73, 0x95, 0xc9}};
const IID IID_IUIAutomationElement = {0xd22108aa, 0x8ac5, 0x49a5, {0x83, 0x7b, 0x37, 0xbb, 0xb3, 0xd7, 0x59, 0x1e}};
const IID IID_IUIAutomationCondition = {0x352ffba8, 0x0973, 0x437c, {0xa6, 0x1f, 0xf6, 0x4c, 0xaf, 0xd8, 0x1d, 0xf9}};

std::atomic<long> liveObjects{0};
std::atomic<long> referenceErrors{0};
std::atomic<long> largestChildren{0}; // the largest count AccessibleChildren was asked for

// Objects whose last reference went are kept a while before they are freed, so that a later AddRef or
// Release on them is counted as a fault instead of touching freed memory.
struct Mortal {
    virtual ~Mortal() = default;
};
struct Graveyard {
    static constexpr size_t keep = 16384;
    std::mutex mutex;
    std::deque<std::unique_ptr<Mortal>> dead;
};
Graveyard& graveyard()
{
    static Graveyard* g = new Graveyard; // outlives every object, including ones released at exit
    return *g;
}
void bury(Mortal* object)
{
    std::unique_ptr<Mortal> oldest;
    auto& g = graveyard();
    std::lock_guard lock(g.mutex);
    g.dead.emplace_back(object);
    if (g.dead.size() > Graveyard::keep) {
        oldest = std::move(g.dead.front());
        g.dead.pop_front();
    }
}

struct Trees {
    std::mutex mutex;
    std::map<HWND, std::shared_ptr<const compat::desktop::AccNode>> msaa;
    std::map<HWND, std::shared_ptr<const compat::desktop::UiaNode>> uia;
    bool automationAvailable = true;
};
Trees& trees()
{
    static Trees* t = new Trees;
    return *t;
}

void resetTrees()
{
    {
        auto& t = trees();
        std::lock_guard lock(t.mutex);
        t.msaa.clear();
        t.uia.clear();
        t.automationAvailable = true;
    }
    std::deque<std::unique_ptr<Mortal>> dead;
    {
        auto& g = graveyard();
        std::lock_guard lock(g.mutex);
        dead.swap(g.dead);
    }
    referenceErrors = 0;
    largestChildren = 0;
}
const bool registered = (compat::registerReset(&resetTrees), true);

BSTR toBstr(const std::wstring& text) { return SysAllocStringLen(text.data(), UINT(text.size())); }

// Reference counting shared by every object.
template <class Interface>
class ComObject : public Interface, public Mortal {
public:
    ComObject() { ++liveObjects; }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        long now = ++refs_;
        if (now <= 1) ++referenceErrors; // taken again after its last release
        return ULONG(now);
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        long left = --refs_;
        if (left == 0) {
            --liveObjects;
            bury(this);
        } else if (left < 0) {
            ++referenceErrors; // released more often than referenced
            return 0;
        }
        return ULONG(left);
    }

private:
    std::atomic<long> refs_{1};
};

// One MSAA object. It keeps the whole tree alive through `tree`; `node` points into it.
class AccObject final : public ComObject<IAccessible> {
public:
    AccObject(std::shared_ptr<const compat::desktop::AccNode> tree, const compat::desktop::AccNode* node)
        : tree_(std::move(tree)), node_(node)
    {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IAccessible || iid == IID_IDispatch || iid == IID_IUnknown) {
            AddRef();
            *object = static_cast<IAccessible*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override
    {
        if (parent) *parent = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override
    {
        if (compat::shouldFail("get_accChildCount")) return E_FAIL;
        *count = node_->reportedChildCount ? *node_->reportedChildCount : childCount();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** dispatch) override
    {
        *dispatch = nullptr;
        const auto* target = resolve(child);
        if (!target || child.lVal == CHILDID_SELF) return E_INVALIDARG;
        if (target->simpleElement) return S_FALSE;
        *dispatch = new AccObject(tree_, target);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override
    {
        return text(child, name, &compat::desktop::AccNode::name, [] { return compat::shouldFail("get_accName"); });
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override
    {
        return text(child, value, &compat::desktop::AccNode::value, [] { return compat::shouldFail("get_accValue"); });
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override
    {
        return text(child, description, &compat::desktop::AccNode::description,
                    [] { return compat::shouldFail("get_accDescription"); });
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override
    {
        VariantInit(role);
        const auto* node = resolve(child);
        if (!node || node->roleUnreadable || compat::shouldFail("get_accRole")) return E_FAIL;
        role->vt = VT_I4;
        role->lVal = node->role;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override
    {
        VariantInit(state);
        const auto* node = resolve(child);
        if (!node || compat::shouldFail("get_accState")) return E_FAIL;
        state->vt = VT_I4;
        state->lVal = node->state;
        return S_OK;
    }

    // The children as AccessibleChildren delivers them: S_FALSE when fewer than asked for are left.
    HRESULT children(LONG start, LONG count, VARIANT* out, LONG* obtained)
    {
        *obtained = 0;
        if (compat::shouldFail("AccessibleChildren")) return E_FAIL;
        for (LONG i = 0; i < count && start + i < childCount(); ++i) {
            VARIANT childId;
            VariantInit(&childId);
            childId.vt = VT_I4;
            childId.lVal = start + i + 1;
            const auto* child = resolve(childId);
            VariantInit(&out[i]);
            if (child->simpleElement) {
                out[i] = childId;
            } else {
                out[i].vt = VT_DISPATCH;
                out[i].pdispVal = new AccObject(tree_, child);
            }
            ++*obtained;
        }
        return *obtained == count ? S_OK : S_FALSE;
    }

private:
    LONG childCount() const { return LONG(node_->children.size()) + node_->listsItself; }

    // The node a child id names: itself (0), one of its children, or itself again past them.
    const compat::desktop::AccNode* resolve(const VARIANT& child) const
    {
        if (child.vt != VT_I4) return nullptr;
        if (child.lVal == CHILDID_SELF) return node_;
        if (child.lVal < 1 || child.lVal > childCount()) return nullptr;
        if (size_t(child.lVal) > node_->children.size()) return node_;
        return &node_->children[size_t(child.lVal) - 1];
    }
    HRESULT text(const VARIANT& child, BSTR* out, std::wstring compat::desktop::AccNode::*field, bool (*failing)())
    {
        *out = nullptr;
        const auto* node = resolve(child);
        if (!node || failing()) return E_FAIL;
        const std::wstring& value = node->*field;
        if (value.empty()) return S_FALSE; // no such text
        *out = toBstr(value);
        return S_OK;
    }

    std::shared_ptr<const compat::desktop::AccNode> tree_;
    const compat::desktop::AccNode* node_;
};

class Condition final : public ComObject<IUIAutomationCondition> {
public:
    Condition(PROPERTYID property, std::variant<LONG, std::wstring> value) : property(property), value(std::move(value))
    {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUIAutomationCondition || iid == IID_IUnknown) {
            AddRef();
            *object = static_cast<IUIAutomationCondition*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    const PROPERTYID property;
    const std::variant<LONG, std::wstring> value;
};

class Element final : public ComObject<IUIAutomationElement> {
public:
    Element(std::shared_ptr<const compat::desktop::UiaNode> tree, const compat::desktop::UiaNode* node)
        : tree_(std::move(tree)), node_(node)
    {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUIAutomationElement || iid == IID_IUnknown) {
            AddRef();
            *object = static_cast<IUIAutomationElement*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE FindFirst(TreeScope scope, IUIAutomationCondition* condition,
                                        IUIAutomationElement** found) override
    {
        if (!found) return E_POINTER;
        *found = nullptr;
        auto* wanted = dynamic_cast<Condition*>(condition);
        if (!wanted || compat::shouldFail("FindFirst")) return E_INVALIDARG;
        const compat::desktop::UiaNode* match = nullptr;
        if (scope & TreeScope_Element) match = matches(*node_, *wanted) ? node_ : nullptr;
        if (!match && (scope & TreeScope_Descendants))
            for (const auto& child : node_->children)
                if ((match = search(child, *wanted))) break;
        if (!match && (scope & TreeScope_Children) && !(scope & TreeScope_Descendants))
            for (const auto& child : node_->children)
                if (matches(child, *wanted)) {
                    match = &child;
                    break;
                }
        if (match) *found = new Element(tree_, match);
        return S_OK; // no match: S_OK with a null element
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(PROPERTYID property, VARIANT* value) override
    {
        VariantInit(value);
        if (compat::shouldFail("GetCurrentPropertyValue")) return E_FAIL;
        auto it = node_->properties.find(property);
        if (it == node_->properties.end()) return S_OK; // VT_EMPTY
        if (auto number = std::get_if<LONG>(&it->second)) {
            value->vt = VT_I4;
            value->lVal = *number;
        } else {
            value->vt = VT_BSTR;
            value->bstrVal = toBstr(std::get<std::wstring>(it->second));
        }
        return S_OK;
    }

private:
    static bool matches(const compat::desktop::UiaNode& node, const Condition& condition)
    {
        auto it = node.properties.find(condition.property);
        return it != node.properties.end() && it->second == condition.value;
    }
    static const compat::desktop::UiaNode* search(const compat::desktop::UiaNode& node, const Condition& condition)
    {
        if (matches(node, condition)) return &node;
        for (const auto& child : node.children)
            if (auto found = search(child, condition)) return found;
        return nullptr;
    }

    std::shared_ptr<const compat::desktop::UiaNode> tree_;
    const compat::desktop::UiaNode* node_;
};

class Automation final : public ComObject<IUIAutomation5> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUIAutomation5 || iid == IID_IUIAutomation || iid == IID_IUnknown) {
            AddRef();
            *object = static_cast<IUIAutomation5*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND window, IUIAutomationElement** element) override
    {
        if (!element) return E_POINTER;
        *element = nullptr;
        if (compat::shouldFail("ElementFromHandle")) return E_FAIL;
        auto& t = trees();
        std::lock_guard lock(t.mutex);
        auto it = t.uia.find(window);
        if (it == t.uia.end()) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
        *element = new Element(it->second, it->second.get());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreatePropertyCondition(PROPERTYID property, VARIANT value,
                                                      IUIAutomationCondition** condition) override
    {
        if (!condition) return E_POINTER;
        *condition = nullptr;
        if (compat::shouldFail("CreatePropertyCondition")) return E_FAIL;
        if (value.vt == VT_I4)
            *condition = new Condition(property, value.lVal);
        else if (value.vt == VT_BSTR)
            *condition = new Condition(property, std::wstring(value.bstrVal ? value.bstrVal : L""));
        else
            return E_INVALIDARG;
        return S_OK;
    }
};

} // namespace

namespace compat::ole {
HRESULT createAutomation(REFCLSID clsid, REFIID iid, void** object)
{
    (void)registered;
    if (clsid != CLSID_CUIAutomation8) return REGDB_E_CLASSNOTREG;
    {
        auto& t = trees();
        std::lock_guard lock(t.mutex);
        if (!t.automationAvailable) return REGDB_E_CLASSNOTREG;
    }
    auto* automation = new Automation;
    HRESULT result = automation->QueryInterface(iid, object);
    automation->Release();
    return result;
}
} // namespace compat::ole

namespace compat::desktop {
void setAccessible(HWND window, const AccNode& root)
{
    auto& t = trees();
    std::lock_guard lock(t.mutex);
    t.msaa[window] = std::make_shared<const AccNode>(root);
}
void setUiaTree(HWND window, const UiaNode& root)
{
    auto& t = trees();
    std::lock_guard lock(t.mutex);
    t.uia[window] = std::make_shared<const UiaNode>(root);
}
void setUiAutomationAvailable(bool available)
{
    auto& t = trees();
    std::lock_guard lock(t.mutex);
    t.automationAvailable = available;
}
long liveComObjects() { return liveObjects.load(); }
long comReferenceErrors() { return referenceErrors.load(); }
long largestChildrenRequest() { return largestChildren.load(); }
} // namespace compat::desktop

HRESULT AccessibleObjectFromWindow(HWND window, DWORD objectId, REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (compat::shouldFail("AccessibleObjectFromWindow")) return E_FAIL;
    if (objectId != OBJID_WINDOW) return E_INVALIDARG;
    std::shared_ptr<const compat::desktop::AccNode> tree;
    {
        auto& t = trees();
        std::lock_guard lock(t.mutex);
        auto it = t.msaa.find(window);
        if (it == t.msaa.end()) return E_FAIL;
        tree = it->second;
    }
    auto* root = new AccObject(tree, tree.get());
    HRESULT result = root->QueryInterface(iid, object);
    root->Release();
    return result;
}

HRESULT AccessibleChildren(IAccessible* container, LONG start, LONG count, VARIANT* children, LONG* obtained)
{
    if (!container || !children || !obtained || start < 0 || count < 0) return E_INVALIDARG;
    auto* object = dynamic_cast<AccObject*>(container);
    if (!object) return E_INVALIDARG;
    for (long seen = largestChildren.load(); count > seen && !largestChildren.compare_exchange_weak(seen, count);) {
    }
    return object->children(start, count, children, obtained);
}
