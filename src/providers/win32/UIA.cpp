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
    HRESULT result = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&automation));
    if (FAILED(result)) {
        automation = nullptr;
        LOG_DEBUG("Failed to create a CUIAutomation. Result: " << result);
    } else {
        LOG_DEBUG("CUIAutomation successfully created." << result);
    }
}

AutomationWrapper::~AutomationWrapper()
{
    if (automation) automation->Release();
}

namespace UIA {

bool FindProperty(IUIAutomation* automation, IUIAutomationElement* root, int conditionProperty, VARIANT conditionValue,
                  int wantedProperty, VARIANT& value)
{
    IUIAutomationCondition* condition = nullptr;
    if (FAILED(automation->CreatePropertyCondition(conditionProperty, conditionValue, &condition))) return false;
    IUIAutomationElement* found = nullptr;
    HRESULT result = root->FindFirst(TreeScope_Subtree, condition, &found);
    if (FAILED(result) || !found) {
        condition->Release();
        return false;
    }
    result = found->GetCurrentPropertyValue(wantedProperty, &value);
    condition->Release();
    found->Release();
    return !FAILED(result);
}

void GetEdgeURL(HWND window, std::string& url, std::string& title)
{
    IUIAutomation* uia = automation()->get();
    if (!uia) return;
    IUIAutomationElement* root = nullptr;
    if (FAILED(uia->ElementFromHandle(window, &root)) || !root) {
        LOG_DEBUG("Failed to aquire parent automation element from HWND");
        return;
    }

    VARIANT landmark;
    VariantInit(&landmark);
    landmark.vt = VT_I4;
    landmark.lVal = UIA_SearchLandmarkTypeId;
    VARIANT value;
    VariantInit(&value);
    if (FindProperty(uia, root, UIA_LandmarkTypePropertyId, landmark, UIA_ValueValuePropertyId, value)) {
        url = textOf(value);
        VariantClear(&value);
    } else {
        VariantClear(&value);
        LOG_DEBUG("Cannot find MS Edge Address box");
    }

    VARIANT className;
    VariantInit(&className);
    className.vt = VT_BSTR;
    className.bstrVal = SysAllocString(L"BrowserRootView");
    if (FindProperty(uia, root, UIA_ClassNamePropertyId, className, UIA_NamePropertyId, value)) {
        title = textOf(value);
        VariantClear(&value);
    } else {
        VariantClear(&value);
        LOG_DEBUG("Cannot find MS Edge URL title");
    }
    VariantClear(&className);
    root->Release();
}

} // namespace UIA
