#include "helper/win32/HelperSecurity.h"

#ifdef _WIN32
#include <sddl.h>

// Protected DACL with one entry: generic all for the object's owner.
OwnerOnlySecurity::OwnerOnlySecurity()
{
    attributes_.nLength = sizeof attributes_;
    attributes_.bInheritHandle = FALSE;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;GA;;;OW)", SDDL_REVISION_1, &descriptor, nullptr))
        attributes_.lpSecurityDescriptor = descriptor;
}

OwnerOnlySecurity::~OwnerOnlySecurity()
{
    if (attributes_.lpSecurityDescriptor) LocalFree(attributes_.lpSecurityDescriptor);
}
#else
// The stand-in creates every named object owner-only (0600 in a 0700 folder) and refuses one that another user
// owns, so there is no descriptor to build.
OwnerOnlySecurity::OwnerOnlySecurity() { attributes_.nLength = sizeof attributes_; }
OwnerOnlySecurity::~OwnerOnlySecurity() = default;
#endif
