// COM basics of the stand-in: GUIDs, BSTRs, VARIANTs, initialisation and class creation.
#include "compat/win32/api/ole.h"
#include "compat/win32/desktop/accessibility.h"
#include "compat/win32/internal/failure.h"
#include "compat/win32/internal/ole_objects.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwctype>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

namespace {
std::atomic<long> bstrCount{0};
thread_local int oleInitCount = 0;
} // namespace

namespace compat::desktop {
long liveBstrs() { return bstrCount.load(); }
} // namespace compat::desktop

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    if (compat::shouldFail("SysAllocString")) return nullptr;
    auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + (length + 1) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    uint32_t bytes = length * sizeof(OLECHAR);
    std::memcpy(block, &bytes, sizeof(bytes));
    auto* chars = reinterpret_cast<OLECHAR*>(block + sizeof(uint32_t));
    if (text)
        std::memcpy(chars, text, length * sizeof(OLECHAR));
    else
        std::memset(chars, 0, length * sizeof(OLECHAR));
    chars[length] = 0;
    ++bstrCount;
    return chars;
}

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text) return nullptr;
    UINT length = 0;
    while (text[length]) ++length;
    return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text)
{
    if (!text) return;
    --bstrCount;
    std::free(reinterpret_cast<char*>(text) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR text)
{
    if (!text) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<char*>(text) - sizeof(uint32_t), sizeof(bytes));
    return bytes / sizeof(OLECHAR);
}

void VariantInit(VARIANT* value)
{
    std::memset(value, 0, sizeof(*value));
    value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value)
{
    if (!value) return E_INVALIDARG;
    switch (value->vt) {
    case VT_BSTR: SysFreeString(value->bstrVal); break;
    case VT_DISPATCH:
        if (value->pdispVal) value->pdispVal->Release();
        break;
    case VT_UNKNOWN:
        if (value->punkVal) value->punkVal->Release();
        break;
    default: break;
    }
    VariantInit(value);
    return S_OK;
}

HRESULT CoInitializeEx(LPVOID, DWORD)
{
    if (compat::shouldFail("CoInitializeEx")) return E_FAIL;
    return oleInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (oleInitCount > 0) --oleInitCount;
}

HRESULT OleInitialize(LPVOID reserved)
{
    if (compat::shouldFail("OleInitialize")) return E_FAIL;
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void OleUninitialize() { CoUninitialize(); }

HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid)
{
    if (!text || !clsid) return E_INVALIDARG;
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    static const int groups[] = {8, 4, 4, 4, 12};
    std::wstring s(text);
    if (s.size() != 38 || s.front() != L'{' || s.back() != L'}') return CO_E_CLASSSTRING;
    uint8_t bytes[16];
    size_t at = 1;
    int byte = 0;
    for (int g = 0; g < 5; ++g) {
        if (g > 0 && s[at++] != L'-') return CO_E_CLASSSTRING;
        for (int i = 0; i < groups[g]; i += 2, at += 2) {
            auto hex = [](wchar_t c) -> int {
                if (c >= L'0' && c <= L'9') return c - L'0';
                c = static_cast<wchar_t>(std::towlower(c));
                if (c >= L'a' && c <= L'f') return c - L'a' + 10;
                return -1;
            };
            int hi = hex(s[at]), lo = hex(s[at + 1]);
            if (hi < 0 || lo < 0) return CO_E_CLASSSTRING;
            bytes[byte++] = static_cast<uint8_t>(hi * 16 + lo);
        }
    }
    clsid->Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    clsid->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    clsid->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(clsid->Data4, bytes + 8, 8);
    return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (compat::shouldFail("CoCreateInstance")) return REGDB_E_CLASSNOTREG;
    if (outer || !(context & CLSCTX_INPROC_SERVER)) return E_INVALIDARG;
    return compat::ole::createAutomation(clsid, iid, object);
}
