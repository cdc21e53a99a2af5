// Version resources and package identity of the stand-in.
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class VersionTest : public ::testing::Test {
protected:
    void SetUp() override { compat::desktop::reset(); }
    void TearDown() override { compat::desktop::reset(); }
};

const std::wstring app = L"C:\\Program Files\\App\\app.exe";

std::vector<BYTE> read(const std::wstring& file, DWORD length)
{
    std::vector<BYTE> data(length);
    EXPECT_TRUE(GetFileVersionInfoW(file.c_str(), 0, length, data.data()));
    return data;
}

std::wstring query(const std::vector<BYTE>& data, const wchar_t* subBlock)
{
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), subBlock, &value, &length)) return L"<none>";
    return std::wstring(static_cast<const WCHAR*>(value), length > 0 ? length - 1 : 0);
}

TEST_F(VersionTest, StringsAndTranslationsByPath)
{
    compat::desktop::setVersionString(app, L"040904E4", L"ProductName", L"App");
    compat::desktop::setVersionString(app, L"040704b0", L"ProductVersion", L"1.2.3");
    compat::desktop::setVersionTranslations(app, {{0x0407, 0x04B0}, {0x0409, 0x04E4}});

    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeW(L"c:\\program files\\APP\\app.exe", &handle);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(0u, handle);
    const auto data = read(app, size);
    EXPECT_EQ(L"App", query(data, L"\\StringFileInfo\\040904E4\\ProductName"));
    EXPECT_EQ(L"1.2.3", query(data, L"\\StringFileInfo\\040704B0\\ProductVersion"));
    EXPECT_EQ(L"<none>", query(data, L"\\StringFileInfo\\040904E4\\ProductVersion"));

    LPVOID value = nullptr;
    UINT bytes = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &bytes));
    ASSERT_EQ(8u, bytes);
    const WORD* pairs = static_cast<const WORD*>(value);
    EXPECT_EQ(0x0407, pairs[0]);
    EXPECT_EQ(0x04B0, pairs[1]);

    EXPECT_EQ(0u, GetFileVersionInfoSizeW(L"C:\\other.exe", &handle));
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND), GetLastError());
}

TEST_F(VersionTest, ASmallBufferKeepsOnlyTheStartOfTheResource)
{
    compat::desktop::setVersionString(app, L"040904E4", L"ProductName", L"App");
    compat::desktop::addVersionPadding(app, 5000);
    compat::desktop::setVersionString(app, L"040904E4", L"ProductVersion", L"9.9");
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(app.c_str(), &handle);
    EXPECT_GT(size, 5000u);
    const auto cut = read(app, 4096);
    EXPECT_EQ(L"App", query(cut, L"\\StringFileInfo\\040904E4\\ProductName"));
    EXPECT_EQ(L"<none>", query(cut, L"\\StringFileInfo\\040904E4\\ProductVersion"));
    const auto whole = read(app, size);
    EXPECT_EQ(L"9.9", query(whole, L"\\StringFileInfo\\040904E4\\ProductVersion"));
}

using GetPackageIdType = LONG(HANDLE, uint32_t*, BYTE*);
using GetPackageFullNameType = LONG(HANDLE, uint32_t*, LPWSTR);

TEST_F(VersionTest, PackageIdentityThroughKernel32)
{
    HMODULE kernel32 = LoadLibraryA("Kernel32.dll");
    ASSERT_NE(nullptr, kernel32);
    auto getPackageId =
        reinterpret_cast<GetPackageIdType*>(reinterpret_cast<void*>(GetProcAddress(kernel32, "GetPackageId")));
    auto getFullName = reinterpret_cast<GetPackageFullNameType*>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "GetPackageFullName")));
    ASSERT_NE(nullptr, getPackageId);
    ASSERT_NE(nullptr, getFullName);

    const DWORD packaged = compat::desktop::addProcess(L"C:\\Program Files\\WindowsApps\\Calc\\Calc.exe");
    const DWORD plain = compat::desktop::addProcess(L"C:\\Windows\\notepad.exe");
    compat::desktop::setProcessPackage(
        packaged, {.name = L"Microsoft.WindowsCalculator", .major = 11, .minor = 2, .build = 3, .revision = 4});
    HANDLE a = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, packaged);
    HANDLE b = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, plain);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);

    alignas(PACKAGE_ID) BYTE buffer[4096] = {};
    uint32_t length = 8;
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, getPackageId(a, &length, buffer));
    EXPECT_GT(length, sizeof(PACKAGE_ID));
    length = sizeof(buffer);
    ASSERT_EQ(ERROR_SUCCESS, getPackageId(a, &length, buffer));
    const auto* id = reinterpret_cast<const PACKAGE_ID*>(buffer);
    EXPECT_EQ(std::wstring(L"Microsoft.WindowsCalculator"), id->name);
    EXPECT_EQ(11, id->version.Major);
    EXPECT_EQ(4, id->version.Revision);

    WCHAR fullName[PACKAGE_FULL_NAME_MAX_LENGTH + 1];
    uint32_t chars = PACKAGE_FULL_NAME_MAX_LENGTH + 1;
    ASSERT_EQ(ERROR_SUCCESS, getFullName(a, &chars, fullName));
    EXPECT_EQ(std::wstring(L"Microsoft.WindowsCalculator_11.2.3.4_x64__8wekyb3d8bbwe"), fullName);

    length = sizeof(buffer);
    EXPECT_EQ(APPMODEL_ERROR_NO_PACKAGE, getPackageId(b, &length, buffer));
    CloseHandle(a);
    CloseHandle(b);
    FreeLibrary(kernel32);
}

TEST_F(VersionTest, GetPackageIdCanBeAbsent)
{
    compat::desktop::hideFunction("kernel32.dll", "GetPackageId");
    HMODULE kernel32 = LoadLibraryA("Kernel32.dll");
    ASSERT_NE(nullptr, kernel32);
    EXPECT_EQ(nullptr, GetProcAddress(kernel32, "GetPackageId"));
    FreeLibrary(kernel32);
}

} // namespace
