// Security attributes that give only the current user access to a named object the helper or its client
// creates (the segment, the single-instance event).
#pragma once
#include "compat/win32/windows_api.h"

class OwnerOnlySecurity {
public:
    OwnerOnlySecurity();
    ~OwnerOnlySecurity();
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    // Null when no descriptor could be built; the object then gets the default security.
    LPSECURITY_ATTRIBUTES get() { return attributes_.lpSecurityDescriptor ? &attributes_ : nullptr; }

private:
    SECURITY_ATTRIBUTES attributes_{};
};
