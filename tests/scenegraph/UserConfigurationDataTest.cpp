/*
 * Checks a record of sign-in settings: its blank state, its reset and its debug text. fill gives a
 * non-blank value to every field that expectInitial checks, so a field left out of reset is
 * noticed; a new field belongs in both helpers.
 */
#include "scenegraph/UserConfigurationData.h"

#include <gtest/gtest.h>

using namespace TW;

namespace {

void expectInitial(const IUserConfigurationData& d)
{
    EXPECT_EQ(d.userName(), "");
    EXPECT_EQ(d.password(), "");
    EXPECT_EQ(d.domain(), "");
    EXPECT_EQ(d.autoRunTools(), "");
    EXPECT_FALSE(d.downloadAll());
    EXPECT_FALSE(d.autoLogin());
    EXPECT_EQ(d.ssoToken(), "");
}

void fill(IUserConfigurationData& d)
{
    d.setUserName("pupil7");
    d.setPassword("s3cret-Pa55");
    d.setDomain("demo");
    d.setAutoRunTools("Supervisor");
    d.setDownloadAll(true);
    d.setAutoLogin(true);
    d.setSsoToken("tok-9f8e7d");
}

} // namespace

TEST(UserConfigurationData, StartsEmptyAndResetsToIt)
{
    IUserConfigurationData d;
    expectInitial(d);
    fill(d);
    EXPECT_EQ(d.userName(), "pupil7");
    EXPECT_EQ(d.password(), "s3cret-Pa55");
    EXPECT_TRUE(d.downloadAll());
    EXPECT_EQ(d.ssoToken(), "tok-9f8e7d");
    d.reset();
    expectInitial(d);
    // Refilled after a reset, the record is whole again.
    fill(d);
    EXPECT_EQ(d.domain(), "demo");
}

TEST(UserConfigurationData, DebugTextHidesSecrets)
{
    IUserConfigurationData d;
    // The password and the token appear only as (none) or (set); the other texts are quoted as
    // they are.
    EXPECT_EQ(d.debugText(), "user '', password (none), domain '', auto-run tools '', download all false, auto login "
                             "false, sign-in token (none)");
    fill(d);
    const TWString text = d.debugText();
    EXPECT_EQ(text, "user 'pupil7', password (set), domain 'demo', auto-run tools 'Supervisor', download all true, "
                    "auto login true, sign-in token (set)");
    // Searches for the secrets themselves, so this still holds if the wording expected above is
    // changed.
    EXPECT_EQ(text.find("s3cret"), TWString::npos);
    EXPECT_EQ(text.find("tok-9f8e7d"), TWString::npos);
}
