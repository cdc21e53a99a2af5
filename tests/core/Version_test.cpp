#include "core/Version.h"

#include <gtest/gtest.h>

#include <string>

TEST(VersionTest, GlobalsAndSetClientVersion)
{
    EXPECT_STREQ(Kestrion::BuildType, "release");
    EXPECT_STREQ(Kestrion::BuildHash, "9ec605bb");
    EXPECT_STREQ(Kestrion::CoreVersion, "1.6.25-9ec605bb");
    EXPECT_STREQ(Kestrion::ClientVersion, "1.6.25-9ec605bb");
    EXPECT_STREQ(Kestrion::ClientVersionText, "1.6.25-9ec605bb");

    Kestrion::SetClientVersion("2.0.1-host");
    EXPECT_STREQ(Kestrion::ClientVersion, "2.0.1-host");
    EXPECT_STREQ(Kestrion::ClientVersionText, "2.0.1-host ");
    EXPECT_EQ(Kestrion::ClientVersionText(), "2.0.1-host ");
    EXPECT_STREQ(Kestrion::CoreVersion, "1.6.25-9ec605bb");

    Kestrion::SetClientVersion("");
    EXPECT_STREQ(Kestrion::ClientVersion, "1.6.25-9ec605bb");
    EXPECT_STREQ(Kestrion::ClientVersionText, "1.6.25-9ec605bb");
    Kestrion::SetClientVersion("x");
    Kestrion::SetClientVersion(nullptr);
    EXPECT_STREQ(Kestrion::ClientVersion, "1.6.25-9ec605bb");
    EXPECT_STREQ(Kestrion::ClientVersionText, "1.6.25-9ec605bb");
}
