// COM, MSAA (IAccessible) and UI Automation, as small C++ interfaces with HRESULTs and live reference counts.
// Objects come from the desktop model's accessibility trees (compat/win32/desktop/accessibility.h).
#pragma once
#include "compat/win32/api/types.h"
#include "compat/win32/api/user32.h"

typedef unsigned short VARTYPE;
typedef OLECHAR* BSTR;
typedef short VARIANT_BOOL;
typedef int PROPERTYID;
typedef int CONTROLTYPEID;
typedef int LANDMARKTYPEID;

#define VT_EMPTY 0
#define VT_NULL 1
#define VT_I4 3
#define VT_BSTR 8
#define VT_DISPATCH 9
#define VT_BOOL 11
#define VT_UNKNOWN 13
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0
#define CLSCTX_INPROC_SERVER 0x1
#define REGDB_E_CLASSNOTREG (static_cast<HRESULT>(0x80040154u))
#define CO_E_CLASSSTRING (static_cast<HRESULT>(0x800401F3u))
#define RPC_E_CHANGED_MODE (static_cast<HRESULT>(0x80010106u))

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default; // released, never deleted through the interface
};

struct IDispatch : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LONG lVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        LONGLONG llVal;
    };
};
typedef VARIANT VARIANTARG;

extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
extern const IID IID_IAccessible;

// MSAA roles and states.
#define ROLE_SYSTEM_WINDOW 9
#define ROLE_SYSTEM_CLIENT 10
#define ROLE_SYSTEM_APPLICATION 14
#define ROLE_SYSTEM_DOCUMENT 15
#define ROLE_SYSTEM_PANE 16
#define ROLE_SYSTEM_GROUPING 20
#define ROLE_SYSTEM_TOOLBAR 22
#define ROLE_SYSTEM_PAGETAB 37
#define ROLE_SYSTEM_PROPERTYPAGE 38
#define ROLE_SYSTEM_TEXT 42
#define ROLE_SYSTEM_PAGETABLIST 60
#define STATE_SYSTEM_SELECTED 0x2
#define STATE_SYSTEM_INVISIBLE 0x8000
#define STATE_SYSTEM_OFFSCREEN 0x10000

struct IAccessible : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** dispatch) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) = 0;
};

// UI Automation (only the calls this system makes).
#define UIA_NamePropertyId 30005
#define UIA_ClassNamePropertyId 30012
#define UIA_ValueValuePropertyId 30045
#define UIA_LandmarkTypePropertyId 30157
#define UIA_SearchLandmarkTypeId 80004
enum TreeScope { TreeScope_Element = 1, TreeScope_Children = 2, TreeScope_Descendants = 4, TreeScope_Subtree = 7 };

struct IUIAutomationCondition : IUnknown {};

struct IUIAutomationElement : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE FindFirst(TreeScope scope, IUIAutomationCondition* condition,
                                                IUIAutomationElement** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(PROPERTYID property, VARIANT* value) = 0;
};

struct IUIAutomation : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND window, IUIAutomationElement** element) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatePropertyCondition(PROPERTYID property, VARIANT value,
                                                              IUIAutomationCondition** condition) = 0;
};
struct IUIAutomation5 : IUIAutomation {};

HRESULT OleInitialize(LPVOID reserved);
void OleUninitialize();
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
void CoUninitialize();
HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

void VariantInit(VARIANT* value);
HRESULT VariantClear(VARIANT* value);

HRESULT AccessibleObjectFromWindow(HWND window, DWORD objectId, REFIID iid, void** object);
HRESULT AccessibleChildren(IAccessible* container, LONG start, LONG count, VARIANT* children, LONG* obtained);
