// Data protection of the stand-in: sealed under the user's own key, refused when anything about the blob is off.
#include "common/TempDir.h"
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include <functional>
#include <string>
#include <vector>

using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

using Bytes = std::vector<BYTE>;

class CryptTest : public ::testing::Test {
protected:
    void SetUp() override { compat::desktop::reset(); }
    void TearDown() override { compat::desktop::reset(); }

    TempDir config;
    ScopedEnv env{"XDG_CONFIG_HOME", config.path().string()};
};

DATA_BLOB blobOf(Bytes& bytes) { return DATA_BLOB{DWORD(bytes.size()), bytes.empty() ? nullptr : bytes.data()}; }

// Takes a LocalAlloc'd blob's bytes and frees it.
Bytes take(DATA_BLOB& blob)
{
    Bytes out(blob.pbData, blob.pbData + blob.cbData);
    EXPECT_EQ(nullptr, LocalFree(blob.pbData));
    blob = DATA_BLOB{};
    return out;
}

Bytes protect(const std::string& text, const wchar_t* description, Bytes* entropy)
{
    Bytes plain(text.begin(), text.end());
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB extra = entropy ? blobOf(*entropy) : DATA_BLOB{};
    DATA_BLOB out{};
    EXPECT_TRUE(CryptProtectData(&in, description, entropy ? &extra : nullptr, nullptr, nullptr,
                                 CRYPTPROTECT_UI_FORBIDDEN, &out));
    return take(out);
}

// The opened text, or the last error as "error N".
std::string unprotect(Bytes sealed, Bytes* entropy, std::wstring* description = nullptr)
{
    DATA_BLOB in = blobOf(sealed);
    DATA_BLOB extra = entropy ? blobOf(*entropy) : DATA_BLOB{};
    DATA_BLOB out{};
    LPWSTR text = nullptr;
    if (!CryptUnprotectData(&in, description ? &text : nullptr, entropy ? &extra : nullptr, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        EXPECT_EQ(nullptr, out.pbData);
        return "error " + std::to_string(GetLastError());
    }
    if (description) {
        *description = text;
        LocalFree(text);
    }
    Bytes plain = take(out);
    return std::string(plain.begin(), plain.end());
}

} // namespace

TEST_F(CryptTest, RoundTripUnderAnOwnerOnlyKeyOutsideTheDataFolder)
{
    Bytes entropy{1, 2, 3};
    const Bytes sealed = protect("refresh-token", L"Sign-in token", &entropy);
    EXPECT_EQ(std::string::npos, std::string(sealed.begin(), sealed.end()).find("refresh-token"));
    EXPECT_NE(sealed, protect("refresh-token", L"Sign-in token", &entropy)); // a fresh nonce each time

    std::wstring description;
    EXPECT_EQ("refresh-token", unprotect(sealed, &entropy, &description));
    EXPECT_EQ(L"Sign-in token", description);
    EXPECT_EQ("", unprotect(protect("", nullptr, nullptr), nullptr));

    struct stat folder {
    }, key{};
    ASSERT_EQ(0, ::stat((config / "kestrion").c_str(), &folder));
    ASSERT_EQ(0, ::stat((config / "kestrion/protect.key").c_str(), &key));
    EXPECT_EQ(0700u, folder.st_mode & 0777);
    EXPECT_EQ(0600u, key.st_mode & 0777);
    EXPECT_EQ(32, key.st_size);
}

TEST_F(CryptTest, WrongOrDamagedBlobsFailWithInvalidData)
{
    Bytes entropy{7, 7};
    const Bytes sealed = protect("secret", L"d", &entropy);
    const std::string invalid = "error " + std::to_string(ERROR_INVALID_DATA);
    struct Case {
        const char* what;
        std::function<void(Bytes& blob, Bytes& entropy)> change;
    };
    const Case cases[] = {
        {"empty", [](Bytes& b, Bytes&) { b.clear(); }},
        {"shorter than a header", [](Bytes& b, Bytes&) { b.resize(10); }},
        {"cut short", [](Bytes& b, Bytes&) { b.pop_back(); }},
        {"one byte more", [](Bytes& b, Bytes&) { b.push_back(0); }},
        {"other magic", [](Bytes& b, Bytes&) { b[0] ^= 1; }},
        {"changed nonce", [](Bytes& b, Bytes&) { b[6] ^= 1; }},
        {"description longer than the blob", [](Bytes& b, Bytes&) { b[19] = 0x7f; }},
        {"changed description", [](Bytes& b, Bytes&) { b[20] ^= 1; }},
        {"changed data", [](Bytes& b, Bytes&) { b[b.size() - 17] ^= 0x80; }},
        {"changed tag", [](Bytes& b, Bytes&) { b.back() ^= 1; }},
        {"other entropy", [](Bytes&, Bytes& e) { e[0] = 8; }},
        {"no entropy", [](Bytes&, Bytes& e) { e.clear(); }},
    };
    for (const auto& c : cases) {
        Bytes blob = sealed;
        Bytes extra = entropy;
        c.change(blob, extra);
        EXPECT_EQ(invalid, unprotect(blob, &extra)) << c.what;
    }
    EXPECT_EQ("secret", unprotect(sealed, &entropy));
}

TEST_F(CryptTest, AnotherUsersKeyOpensNothingAndAReachableKeyIsRefused)
{
    const Bytes sealed = protect("secret", nullptr, nullptr);
    {
        TempDir other;
        ScopedEnv otherConfig("XDG_CONFIG_HOME", other.path().string());
        EXPECT_EQ("error " + std::to_string(ERROR_INVALID_DATA), unprotect(sealed, nullptr));
    }
    ASSERT_EQ(0, ::chmod((config / "kestrion/protect.key").c_str(), 0644));
    EXPECT_EQ("error " + std::to_string(ERROR_ACCESS_DENIED), unprotect(sealed, nullptr));
    Bytes plain{1};
    DATA_BLOB in = blobOf(plain), out{};
    EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

TEST_F(CryptTest, MissingArgumentsAndSwitchedFailures)
{
    Bytes plain{1};
    DATA_BLOB in = blobOf(plain), out{};
    EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_FALSE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());

    compat::desktop::failCall("CryptProtectData", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), GetLastError());
    EXPECT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
    LocalFree(out.pbData);
}
