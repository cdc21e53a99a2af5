// Address and title of Microsoft Edge (before version 106) through UI Automation. The calling thread must
// have initialised COM.
#pragma once
#include "compat/win32/windows_api.h"

#include <string>

// The process-wide UI Automation object; null when it could not be made.
class AutomationWrapper {
public:
    AutomationWrapper();
    AutomationWrapper(const AutomationWrapper&) = delete;
    AutomationWrapper& operator=(const AutomationWrapper&) = delete;
    ~AutomationWrapper();

    IUIAutomation* get() const { return automation; }

private:
    IUIAutomation* automation = nullptr;
};

namespace UIA {

// Reads the wanted property of the first element below root (root included) that meets the condition.
bool FindProperty(IUIAutomation* automation, IUIAutomationElement* root, int conditionProperty,
                  VARIANT conditionValue, int wantedProperty, VARIANT& value);

// Each output is replaced only when its own search succeeds.
void GetEdgeURL(HWND window, std::string& url, std::string& title);

} // namespace UIA
