#include "providers/GrabberInfo.h"
#include "providers/Interfaces.h"
#include "providers/win32/WindowsApplicationGrabber.h"
#include "providers/win32/WindowsInput.h"
#include "providers/win32/WindowsScreenshot.h"
#include "providers/win32/WindowsUrlGrabber.h"

#include <gtest/gtest.h>

namespace {

using core::providers::ApplicationInfo;
using core::providers::applicationKey;
using core::providers::sameApplication;
using core::providers::impl::GrabberInfo;

TEST(GrabberInfoTest, BuiltFromAnApplicationWithEmptyTitleAndUrl)
{
    const ApplicationInfo app{"id", "Name", "C:\\app.exe", "1.0"};
    const GrabberInfo info(app);
    EXPECT_EQ("id", info.id);
    EXPECT_EQ("Name", info.name);
    EXPECT_EQ("C:\\app.exe", info.binary);
    EXPECT_EQ("1.0", info.version);
    EXPECT_TRUE(info.title.empty());
    EXPECT_TRUE(info.url.empty());
}

TEST(GrabberInfoTest, ApplicationKeyIsBinaryElseId)
{
    struct Case {
        ApplicationInfo a, b;
        bool same;
    } cases[] = {
        {{"x", "", "", ""}, {"x", "", "", ""}, true},
        {{"x", "", "", ""}, {"y", "", "", ""}, false},
        {{"x", "", "C:\\a.exe", ""}, {"y", "", "C:\\a.exe", ""}, true}, // binary wins whatever id holds
        {{"", "One", "C:\\a.exe", "1"}, {"", "Two", "C:\\a.exe", "2"}, true},
        {{"", "", "", ""}, {"", "", "", ""}, true},
        {{"C:\\a.exe", "", "", ""}, {"", "", "C:\\a.exe", ""}, true},
        {{"", "", "C:\\a.exe", ""}, {"", "", "c:\\a.exe", ""}, false}, // byte for byte
    };
    for (const auto& c : cases) EXPECT_EQ(c.same, sameApplication(c.a, c.b)) << applicationKey(c.a);
    EXPECT_EQ("id", applicationKey(ApplicationInfo{"id", "", "", ""}));
    EXPECT_EQ("bin", applicationKey(GrabberInfo(ApplicationInfo{"id", "", "bin", ""})));
}

TEST(ProvidersTest, WindowsProvidersAnswerWinApiAndKeepTheDefaults)
{
    core::providers::windows::WindowsInput input;
    core::providers::windows::WindowsApplicationGrabber applications;
    core::providers::windows::WindowsUrlGrabber urls(applications);
    core::providers::windows::WindowsScreenshot screenshots;
    core::providers::Provider* all[] = {&input, &applications, &urls, &screenshots};
    for (auto* provider : all) {
        EXPECT_EQ("WinAPI", provider->name());
        EXPECT_TRUE(provider->isSupported());
        EXPECT_FALSE(provider->permissionRequired());
        EXPECT_FALSE(provider->requestPermission());
    }
}

} // namespace
