#include "core/PosixAcl.h"

namespace Kestrion::File {

namespace {

constexpr uint32_t kVersion = 2;
constexpr size_t kEntryBytes = 8;

uint32_t littleEndian(std::string_view bytes, size_t at, size_t size)
{
    uint32_t value = 0;
    for (size_t i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

bool knownTag(uint16_t tag)
{
    switch (tag) {
    case AclEntry::UserObj:
    case AclEntry::User:
    case AclEntry::GroupObj:
    case AclEntry::Group:
    case AclEntry::Mask:
    case AclEntry::Other: return true;
    }
    return false;
}

} // namespace

std::optional<std::vector<AclEntry>> ParseAccessAcl(std::string_view bytes)
{
    if (bytes.size() > kMaxAclBytes || bytes.size() < 4 || (bytes.size() - 4) % kEntryBytes != 0) return std::nullopt;
    if (littleEndian(bytes, 0, 4) != kVersion) return std::nullopt;
    std::vector<AclEntry> entries;
    entries.reserve((bytes.size() - 4) / kEntryBytes);
    for (size_t at = 4; at < bytes.size(); at += kEntryBytes) {
        AclEntry entry;
        entry.tag = static_cast<uint16_t>(littleEndian(bytes, at, 2));
        entry.permissions = static_cast<uint16_t>(littleEndian(bytes, at + 2, 2));
        entry.id = littleEndian(bytes, at + 4, 4);
        if (!knownTag(entry.tag)) return std::nullopt;
        entries.push_back(entry);
    }
    return entries;
}

bool AclLetsOthersWrite(const std::vector<AclEntry>& entries, uint32_t user, uint32_t fileGroup,
                        const std::function<bool(uint32_t group)>& ownGroup)
{
    // Without a mask entry nothing bounds the others.
    uint16_t mask = AclEntry::kWrite;
    for (const AclEntry& entry : entries)
        if (entry.tag == AclEntry::Mask) mask = entry.permissions;
    for (const AclEntry& entry : entries) {
        const bool writes = (entry.permissions & AclEntry::kWrite) != 0;
        const bool withinMask = writes && (mask & AclEntry::kWrite) != 0;
        switch (entry.tag) {
        case AclEntry::User:
            if (withinMask && entry.id != user && entry.id != 0) return true;
            break;
        case AclEntry::GroupObj:
            if (withinMask && !ownGroup(fileGroup)) return true;
            break;
        case AclEntry::Group:
            if (withinMask && !ownGroup(entry.id)) return true;
            break;
        case AclEntry::Other:
            if (writes) return true;
            break;
        default: break;
        }
    }
    return false;
}

} // namespace Kestrion::File
