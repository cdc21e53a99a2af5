#include "providers/win32/UIA.h"

#include "core/Log.h"
#include "core/StringUtil.h"

#include <memory>
#include <mutex>

namespace {

std::string textOf(const VARIANT& value)
{
    if (value.vt != VT_BSTR || !value.bstrVal || SysStringLen(value.bstrVal) == 0) return {};
    return StringUtil::WideToUtf8(value.bstrVal);
}

AutomationWrapper* automation()
{
    // Made once, on the first call; a failed creation is not tried again.
    static std::once_flag once;
    static std::unique_ptr<AutomationWrapper> slot;
    std::call_once(once, [] { slot = std::make_unique<AutomationWrapper>(); });
    return slot.get();
}

} // namespace

AutomationWrapper::AutomationWrapper()
{
    LOG_DEBUG("Initializing CUIAutomation.");
    CLSID clsid{};
    IID iid{};
    CLSIDFromString(L"{e22ad333-b25f-460c-83d0-0581107395c9}", &clsid);
    CLSIDFromString(L"{25F700C8-D816-4057-A9DC-3CBDEE77E256}", &iid);
    HRESULT result = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, automation.putVoid());
    if (FAILED(result)) {
        automation.reset();
        LOG_DEBUG("Failed to create a CUIAutomation. Result: " << result);
    } else {
        LOG_DEBUG("CUIAutomation successfully created." << result);
    }
}

namespace UIA {

bool FindProperty(IUIAutomation* automation, IUIAutomationElement* root, int conditionProperty, VARIANT conditionValue,
                  int wantedProperty, VARIANT& value)
{
    win32::ComPtr<IUIAutomationCondition> condition;
    if (FAILED(automation->CreatePropertyCondition(conditionProperty, conditionValue, condition.put()))) return false;
    win32::ComPtr<IUIAutomationElement> found;
    HRESULT result = root->FindFirst(TreeScope_Subtree, condition.get(), found.put());
    if (FAILED(result) || !found) return false;
    return !FAILED(found->GetCurrentPropertyValue(wantedProperty, &value));
}

void GetEdgeURL(HWND window, std::string& url, std::string& title)
{
    IUIAutomation* uia = automation()->get();
    if (!uia) return;
    win32::ComPtr<IUIAutomationElement> root;
    if (FAILED(uia->ElementFromHandle(window, root.put())) || !root) {
        LOG_DEBUG("Failed to aquire parent automation element from HWND");
        return;
    }

    const win32::ScopedVariant landmark(LONG(UIA_SearchLandmarkTypeId));
    win32::ScopedVariant value;
    if (FindProperty(uia, root.get(), UIA_LandmarkTypePropertyId, landmark.get(), UIA_ValueValuePropertyId,
                     *value.put()))
        url = textOf(value.get());
    else
        LOG_DEBUG("Cannot find MS Edge Address box");

    const win32::ScopedVariant className(L"BrowserRootView");
    if (FindProperty(uia, root.get(), UIA_ClassNamePropertyId, className.get(), UIA_NamePropertyId, *value.put()))
        title = textOf(value.get());
    else
        LOG_DEBUG("Cannot find MS Edge URL title");
}

} // namespace UIA
