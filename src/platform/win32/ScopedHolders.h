// Scoped holders of Windows resources: each owns one handle, COM reference, BSTR, VARIANT, device context or
// GDI object and releases it exactly once when it goes. Move-only; `put()` hands the raw slot to a call that
// fills it (releasing what was held first), `release()` gives the resource up without releasing it.
//   ScopedHandle process(OpenProcess(...));       ComPtr<IAccessible> node;  call(..., node.putVoid());
//   ScopedBstr name;  object->get_accName(child, name.put());
#pragma once
#include "compat/win32/windows_api.h"

#include <utility>

namespace win32 {

// A resource of type T with its release call and its empty value. Traits: `type`, `empty()`,
// `valid(value)`, `free(value)`.
template <class Traits>
class Scoped {
public:
    using type = typename Traits::type;

    Scoped() noexcept = default;
    explicit Scoped(type value) noexcept : value_(value) {}
    Scoped(Scoped&& other) noexcept : value_(other.release()) {}
    Scoped& operator=(Scoped&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    ~Scoped() { reset(); }

    type get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return Traits::valid(value_); }

    type release() noexcept { return std::exchange(value_, Traits::empty()); }
    void reset(type value = Traits::empty()) noexcept
    {
        type old = std::exchange(value_, value);
        if (Traits::valid(old)) Traits::free(old);
    }
    // The slot for a call that fills it; what was held is released first.
    type* put() noexcept
    {
        reset();
        return &value_;
    }

private:
    type value_ = Traits::empty();
};

namespace traits {

// A kernel object handle; both null and INVALID_HANDLE_VALUE mean none.
struct Handle {
    using type = HANDLE;
    static type empty() noexcept { return nullptr; }
    static bool valid(type h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void free(type h) noexcept { CloseHandle(h); }
};

struct Bstr {
    using type = BSTR;
    static type empty() noexcept { return nullptr; }
    static bool valid(type s) noexcept { return s != nullptr; }
    static void free(type s) noexcept { SysFreeString(s); }
};

// A device context made with CreateCompatibleDC.
struct MemoryDc {
    using type = HDC;
    static type empty() noexcept { return nullptr; }
    static bool valid(type dc) noexcept { return dc != nullptr; }
    static void free(type dc) noexcept { DeleteDC(dc); }
};

// A view of a file mapping from MapViewOfFile.
struct MappedView {
    using type = LPVOID;
    static type empty() noexcept { return nullptr; }
    static bool valid(type view) noexcept { return view != nullptr; }
    static void free(type view) noexcept { UnmapViewOfFile(view); }
};

template <class Object>
struct GdiObject {
    using type = Object;
    static type empty() noexcept { return nullptr; }
    static bool valid(type o) noexcept { return o != nullptr; }
    static void free(type o) noexcept { DeleteObject(o); }
};

} // namespace traits

using ScopedHandle = Scoped<traits::Handle>;
using ScopedBstr = Scoped<traits::Bstr>;
using ScopedMemoryDc = Scoped<traits::MemoryDc>;
using ScopedMappedView = Scoped<traits::MappedView>;
template <class Object = HGDIOBJ>
using ScopedGdiObject = Scoped<traits::GdiObject<Object>>;

// One COM reference to an interface.
template <class Interface>
class ComPtr {
public:
    ComPtr() noexcept = default;
    // Takes over a reference the caller holds.
    explicit ComPtr(Interface* object) noexcept : object_(object) {}
    ComPtr(ComPtr&& other) noexcept : object_(other.release()) {}
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }

    Interface* get() const noexcept { return object_; }
    Interface* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    Interface* release() noexcept { return std::exchange(object_, nullptr); }
    void reset(Interface* object = nullptr) noexcept
    {
        Interface* old = std::exchange(object_, object);
        if (old) old->Release();
    }
    Interface** put() noexcept
    {
        reset();
        return &object_;
    }
    // For the calls that fill a void** (QueryInterface, CoCreateInstance, AccessibleObjectFromWindow).
    void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }

    // The object asked for another interface; empty when it has none. `result` receives the HRESULT.
    template <class Other>
    ComPtr<Other> query(REFIID iid, HRESULT* result = nullptr) const
    {
        ComPtr<Other> other;
        HRESULT hr = object_ ? object_->QueryInterface(iid, other.putVoid()) : E_POINTER;
        if (hr != S_OK) other.reset();
        if (result) *result = hr;
        return other;
    }

private:
    Interface* object_ = nullptr;
};

// One VARIANT, cleared when it goes. Exactly the size of a VARIANT, so an array of them can be handed to a
// call that fills an array of VARIANTs.
class ScopedVariant {
public:
    ScopedVariant() noexcept { VariantInit(&value_); }
    explicit ScopedVariant(LONG number) noexcept
    {
        VariantInit(&value_);
        value_.vt = VT_I4;
        value_.lVal = number;
    }
    // A VT_BSTR holding a copy of the text.
    explicit ScopedVariant(const OLECHAR* text) noexcept
    {
        VariantInit(&value_);
        value_.vt = VT_BSTR;
        value_.bstrVal = SysAllocString(text);
    }
    ScopedVariant(ScopedVariant&& other) noexcept
    {
        VariantInit(&value_);
        std::swap(value_, other.value_);
    }
    ScopedVariant& operator=(ScopedVariant&& other) noexcept
    {
        if (this != &other) {
            VariantClear(&value_);
            std::swap(value_, other.value_);
        }
        return *this;
    }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;
    ~ScopedVariant() { VariantClear(&value_); }

    VARTYPE type() const noexcept { return value_.vt; }
    const VARIANT& get() const noexcept { return value_; }
    // The slot for a call that fills it; what was held is cleared first.
    VARIANT* put() noexcept
    {
        VariantClear(&value_);
        return &value_;
    }

private:
    VARIANT value_;
};
static_assert(sizeof(ScopedVariant) == sizeof(VARIANT), "ScopedVariant wraps exactly one VARIANT");

// A device context of a window (null: the screen) from GetDC, given back with ReleaseDC.
class WindowDc {
public:
    explicit WindowDc(HWND window = nullptr) noexcept : window_(window), dc_(GetDC(window)) {}
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    ~WindowDc()
    {
        if (dc_) ReleaseDC(window_, dc_);
    }

    HDC get() const noexcept { return dc_; }
    explicit operator bool() const noexcept { return dc_ != nullptr; }

private:
    HWND window_;
    HDC dc_;
};

// An object selected into a device context; the context's previous object is selected back when it goes
// (an object still selected cannot be deleted).
class ScopedSelection {
public:
    ScopedSelection() noexcept = default;
    ScopedSelection(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(SelectObject(dc, object))
    {
        if (previous_ == HGDI_ERROR) previous_ = nullptr;
    }
    ScopedSelection(ScopedSelection&& other) noexcept
        : dc_(std::exchange(other.dc_, nullptr)), previous_(std::exchange(other.previous_, nullptr))
    {}
    ScopedSelection& operator=(ScopedSelection&& other) noexcept
    {
        if (this != &other) {
            restore();
            dc_ = std::exchange(other.dc_, nullptr);
            previous_ = std::exchange(other.previous_, nullptr);
        }
        return *this;
    }
    ScopedSelection(const ScopedSelection&) = delete;
    ScopedSelection& operator=(const ScopedSelection&) = delete;
    ~ScopedSelection() { restore(); }

    explicit operator bool() const noexcept { return previous_ != nullptr; }

private:
    void restore() noexcept
    {
        if (dc_ && previous_) SelectObject(dc_, previous_);
        dc_ = nullptr;
        previous_ = nullptr;
    }

    HDC dc_ = nullptr;
    HGDIOBJ previous_ = nullptr;
};

} // namespace win32
