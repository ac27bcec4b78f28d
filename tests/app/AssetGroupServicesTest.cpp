// The asset-group services the program installs: the application's group of one
// description and the scene graph's group downloads, over a memory store in the
// default search path, and the end of all groups.
#include "../assets/AssetDescFixture.h"

#include "app/AssetGroupServices.h"
#include "assets/AssetGroupMember.h"
#include "distribution/AssetGroupDesc.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace TWTest;

namespace {

// The scene "Main.hall" (version 1) naming hall.png, and the asset bag "Main.props"
// (version 2) whose key "chair" names chair.png; all in the store.
class AssetGroupServices : public AssetDescTest {
protected:
    // The shutdown state is static and outlives a test, and the last test here sets it, so it is
    // reset before groups are made. The descriptions are created before their key files are put,
    // because the store needs the file name that getFileRef gives.
    void SetUp() override
    {
        AssetDescTest::SetUp();
        IAssetGroupDesc::resetShutdownForTests();
        KeyFileLayout sceneLayout;
        sceneLayout.kind = KeyAssetFile::Scene;
        sceneLayout.files = {FileRef("Main\\hall.png", 1)};
        hall = makeCounted<IAssetDesc>("Main.hall", 1, IAssetDesc::Scene);
        put(hall->getFileRef().name, sceneLayout);
        store->put("Main\\hall.png", 1, "png");
        KeyFileLayout bagLayout;
        bagLayout.revision = 2;
        bagLayout.keyFiles["chair"] = {FileRef("Main\\chair.png", 2)};
        props = makeCounted<IAssetDesc>("Main.props", 2, IAssetDesc::AssetBag);
        put(props->getFileRef().name, bagLayout);
        store->put("Main\\chair.png", 2, "chair");
    }
    // Clears the "AssetGroup" thread policy and the shutdown state, both of which are shared
    // beyond this fixture, before the base takes down its own part.
    void TearDown() override
    {
        ThreadManager::ClearPolicy("AssetGroup");
        IAssetGroupDesc::resetShutdownForTests();
        AssetDescTest::TearDown();
    }

    IAssetDesc::DescPtr hall;
    IAssetDesc::DescPtr props;
};

// A scene whose key file is not in the store still yields a group, and its download ends without
// an exception; the failure shows in isAssetAvailable alone. A name that is not in the group is
// unavailable in both cases.
TEST_F(AssetGroupServices, TheApplicationsGroupIsADescription)
{
    struct Case {
        const char* what;
        IAssetDesc::DescPtr desc;
        bool available;
    };
    const Case cases[] = {
        {"present", hall, true},
        {"no key file", makeCounted<IAssetDesc>("Main.gone", 1, IAssetDesc::Scene), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<IAppAssetGroup> group = distributionAssetGroup(c.desc, "Login Scene", 0);
        ASSERT_TRUE(group);
        group->Download(1);
        EXPECT_EQ(group->isAssetAvailable(c.desc->name()), c.available);
        EXPECT_FALSE(group->isAssetAvailable("Main.other"));
    }
}

// Here a failed download does throw, unlike the application's group above. An empty member list
// counts as success.
TEST_F(AssetGroupServices, GroupDownloadsThrowForWhatDidNotCome)
{
    DistributionGroupDownloads downloads;
    const ScopedInstall<IAssetGroupDownloads*> installed(&setAssetGroupDownloads, &downloads);
    struct Case {
        const char* what;
        IAssetDesc::MemberList members;
        std::int32_t priority;
        bool throws;
    };
    // The bag hangs below the scene's member, restricted to the key "chair", so passing this one
    // member to download has to cover hall.png and chair.png together.
    auto withFurther = makeCounted<AssetGroupMember>(hall);
    withFurther->addMember(makeCounted<AssetGroupMember>(props, IAssetDesc::KeyList{"chair"}));
    const Case cases[] = {
        {"a scene and a bag's key", {withFurther}, 1, false},
        {"nothing", {}, 1, false},
        {"a missing scene", {makeCounted<AssetGroupMember>(makeCounted<IAssetDesc>("Main.gone", 1, IAssetDesc::Scene))},
         1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A download that returns although a throw was expected fails at the line after the call;
        // one that throws must carry DependencyFailed.
        try {
            assetGroupDownloads()->download(c.members, "Scene", "AssetGroup", c.priority);
            EXPECT_FALSE(c.throws);
        } catch (const IException& e) {
            EXPECT_TRUE(c.throws) << e.toString();
            EXPECT_EQ(e.code(), AssetGroupError::DependencyFailed);
        }
    }
    EXPECT_NO_THROW(adHocDownload(props));
    EXPECT_THROW(adHocDownload(makeCounted<IAssetDesc>("Main.gone", 1, IAssetDesc::Scene)), IException);

    // The runtime's end reaches every group; afterwards nothing is made or thrown.
    shutDownAssetGroups();
    // From here the same missing scene that made adHocDownload throw a few lines above is passed
    // over silently, and a group for the present scene comes back null. Callers therefore have to
    // check the group pointer once shutdown has begun.
    EXPECT_TRUE(IAssetGroupDesc::isShutDown());
    EXPECT_FALSE(distributionAssetGroup(hall, "Login Scene", 0));
    EXPECT_NO_THROW(adHocDownload(makeCounted<IAssetDesc>("Main.gone", 1, IAssetDesc::Scene)));
}

} // namespace
