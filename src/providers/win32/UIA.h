// Address and title of Microsoft Edge (before version 106) through UI Automation. The calling thread must
// have initialised COM.
#pragma once
#include "compat/win32/windows_api.h"
#include "platform/win32/ScopedHolders.h"

#include <string>

// The process-wide UI Automation object; null when it could not be made.
class AutomationWrapper {
public:
    AutomationWrapper();
    AutomationWrapper(const AutomationWrapper&) = delete;
    AutomationWrapper& operator=(const AutomationWrapper&) = delete;

    IUIAutomation* get() const { return automation.get(); }

private:
    win32::ComPtr<IUIAutomation> automation;
};

namespace UIA {

// Reads the wanted property of the first element below root (root included) that meets the condition.
bool FindProperty(IUIAutomation* automation, IUIAutomationElement* root, int conditionProperty, VARIANT conditionValue,
                  int wantedProperty, VARIANT& value);

// Each output is replaced only when its own search succeeds.
void GetEdgeURL(HWND window, std::string& url, std::string& title);

} // namespace UIA
