// The access ACL's bytes as the kernel hands them over, and who they let write: damaged or foreign bytes are no
// ACL, and the mask bounds every named entry and the owning group.
#include "core/PosixAcl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace File = Kestrion::File;
using Entry = File::AclEntry;

namespace {

void putLittleEndian(std::string& bytes, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string aclBytes(const std::vector<Entry>& entries, uint32_t version = 2)
{
    std::string bytes;
    putLittleEndian(bytes, version, 4);
    for (const Entry& entry : entries) {
        putLittleEndian(bytes, entry.tag, 2);
        putLittleEndian(bytes, entry.permissions, 2);
        putLittleEndian(bytes, entry.id, 4);
    }
    return bytes;
}

constexpr uint32_t kSelf = 1000;
constexpr uint32_t kOwnGroup = 1000;
constexpr uint32_t kOther = 1001;
constexpr uint32_t kUndefined = 0xffffffff; // the id of the entries that name no one

// The entries of a folder 0770 whose mask is rwx, with the entry under test added.
std::vector<Entry> withEntry(Entry added, uint16_t mask = 07)
{
    return {{Entry::UserObj, 07, kUndefined}, added, {Entry::GroupObj, 05, kUndefined},
            {Entry::Mask, mask, kUndefined}, {Entry::Other, 05, kUndefined}};
}

TEST(PosixAcl, BytesOfAnotherFormAreNoAcl)
{
    const std::string sound = aclBytes(withEntry({Entry::User, 07, kOther}));
    ASSERT_TRUE(File::ParseAccessAcl(sound));
    EXPECT_EQ(File::ParseAccessAcl(sound)->size(), 5u);
    EXPECT_EQ((*File::ParseAccessAcl(sound))[1].id, kOther);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"a version word cut short", std::string("\x02\x00", 2)},
        {"another version", aclBytes(withEntry({Entry::User, 07, kOther}), 1)},
        {"a torn entry", sound.substr(0, sound.size() - 3)},
        {"an unknown tag", aclBytes({{Entry::UserObj, 07, kUndefined}, {0x40, 07, kOther}})},
        {"larger than the attribute may be", aclBytes(std::vector<Entry>(File::kMaxAclBytes / 8, {Entry::Other, 0, 0}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(File::ParseAccessAcl(c.bytes));
    }
    // The largest that fits is read whole.
    const auto largest = File::ParseAccessAcl(aclBytes(std::vector<Entry>((File::kMaxAclBytes - 4) / 8, {Entry::Other, 0, 0})));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size(), (File::kMaxAclBytes - 4) / 8);
}

TEST(PosixAcl, WriteWithinTheMaskForAnyoneButTheUserOpensIt)
{
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        uint32_t fileGroup;
        bool open;
    };
    const Case cases[] = {
        {"another user", withEntry({Entry::User, 07, kOther}), kOwnGroup, true},
        {"another user, write masked", withEntry({Entry::User, 07, kOther}, 05), kOwnGroup, false},
        {"another user, read only", withEntry({Entry::User, 05, kOther}), kOwnGroup, false},
        {"the user himself", withEntry({Entry::User, 07, kSelf}), kOwnGroup, false},
        {"root", withEntry({Entry::User, 07, 0}), kOwnGroup, false},
        {"the user's own group", withEntry({Entry::Group, 07, kOwnGroup}), kOwnGroup, false},
        {"another group", withEntry({Entry::Group, 07, kOther}), kOwnGroup, true},
        {"another group, write masked", withEntry({Entry::Group, 07, kOther}, 05), kOwnGroup, false},
        {"the owning group writes and is another's",
         {{Entry::UserObj, 07, kUndefined}, {Entry::GroupObj, 07, kUndefined}, {Entry::Mask, 07, kUndefined},
          {Entry::Other, 05, kUndefined}},
         kOther, true},
        {"the owning group writes and is the user's own",
         {{Entry::UserObj, 07, kUndefined}, {Entry::GroupObj, 07, kUndefined}, {Entry::Mask, 07, kUndefined},
          {Entry::Other, 05, kUndefined}},
         kOwnGroup, false},
        {"others write", {{Entry::UserObj, 07, kUndefined}, {Entry::GroupObj, 05, kUndefined},
                          {Entry::Other, 07, kUndefined}},
         kOwnGroup, true},
        {"no mask bounds another user", {{Entry::UserObj, 07, kUndefined}, {Entry::User, 02, kOther},
                                         {Entry::GroupObj, 05, kUndefined}, {Entry::Other, 05, kUndefined}},
         kOwnGroup, true},
    };
    const auto ownGroup = [](uint32_t group) { return group == kOwnGroup; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(File::AclLetsOthersWrite(c.entries, kSelf, c.fileGroup, ownGroup), c.open);
    }
}

} // namespace
