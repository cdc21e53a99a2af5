// A file's access ACL as Linux hands it over in the extended attribute "system.posix_acl_access": a little-endian
// version word (2), then entries of 8 bytes, each a tag, permission bits and an id. With an ACL, the permission
// bits of a file's group are its mask, which bounds what its named users and groups and its owning group get.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace Kestrion::File {

struct AclEntry {
    enum Tag : uint16_t { UserObj = 0x01, User = 0x02, GroupObj = 0x04, Group = 0x08, Mask = 0x10, Other = 0x20 };
    static constexpr uint16_t kWrite = 02;

    uint16_t tag = 0;
    uint16_t permissions = 0; // read 4, write 2, execute 1
    uint32_t id = 0; // the user of a User entry, the group of a Group entry
};

// The attribute's largest size, which the kernel keeps to as well: a larger one is not read.
inline constexpr size_t kMaxAclBytes = 65536;

// The entries of the attribute; nullopt for bytes of another form: another version, a torn entry, an unknown tag,
// more than kMaxAclBytes.
std::optional<std::vector<AclEntry>> ParseAccessAcl(std::string_view bytes);

// Whether the entries let anyone but the user (and root) write: a named user other than them, or a group that is
// not the user's own (the file's group for the owning group's entry), granted write within the mask, or others.
bool AclLetsOthersWrite(const std::vector<AclEntry>& entries, uint32_t user, uint32_t fileGroup,
                        const std::function<bool(uint32_t group)>& ownGroup);

} // namespace Kestrion::File
