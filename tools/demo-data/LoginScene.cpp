#include "LoginScene.h"

#include "DemoShapes.h"
#include "LoginTexts.h"

#include "assets/AssetStore.h"
#include "assets/KeyAssetFile.h"
#include "assets/LocalStore.h"
#include "foundation/ConfigFile.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"

#include <cstdio>

using namespace TW;

namespace DemoData {

namespace {

MGroup* group(MGroup& parent, ISceneGraphFactory& factory, const char* name)
{
    MGroup* made = factory.CreateMGroup(name);
    if (made && !parent.AddChild(made)) {
        delete made;
        return nullptr;
    }
    return made;
}

// Version 1 of the file into the first local store, unless a store has it.
bool putFile(const TWString& iniPath, FileRef ref, const std::string& bytes)
{
    FileRef latest = ref;
    if (AssetStore::findLatestVersion(latest, "default") && latest.version >= 1)
        return true;
    for (const auto& store : AssetStore::pathStores("default")) {
        auto* local = dynamic_cast<LocalStore*>(store.get());
        if (!local)
            continue;
        ref.size = static_cast<std::int32_t>(bytes.size());
        auto handle = local->create(ref);
        if (handle && handle->FileSeekWrite(bytes.data(), ref.size, 0) == ref.size)
            return true;
        break;
    }
    std::fprintf(stderr, "demo-data: no local store of %s took %s\n", iniPath.c_str(), ref.name.c_str());
    return false;
}

} // namespace

void buildLoginContent(IScene&, MGroup& contents, ISceneGraphFactory& factory)
{
    if (MGroup* background = group(contents, factory, "Background"))
        DemoData::addDemoBackground(*background);
    DemoData::addLoginPanel(contents);
    group(contents, factory, "StatusLine");
    DemoData::addDemoShapes(contents);
}

std::string writeLoginScene(ISceneGraphFactory& factory)
{
    IScene scene(kLoginName);
    scene.setFactory(&factory);
    scene.setProjectName(NameAtomTable::intern(kLoginProject));
    scene.setRevision(1);
    scene.setStageSize(kStageWidth, kStageHeight);
    // The standard groups (shortcuts, views with the default view, contents).
    scene.InitNew(true);
    MGroup* contents = scene.contentsGroup();
    if (!contents)
        throw IException(ErrorCode::General, "the login scene has no contents group");
    buildLoginContent(scene, *contents, factory);
    MemStorage out(true);
    scene.writeFile(out);
    return out.buffer();
}

bool publishLoginScene(const TWString& iniPath, const std::string& bytes)
{
    ConfigFile config(iniPath, 0);
    if (!AssetStore::initialize(config, "Download")) {
        std::fprintf(stderr, "demo-data: cannot build the store chain of %s\n", iniPath.c_str());
        return false;
    }
    FileRef ref;
    makeFileName(TWString(kLoginProject) + "." + kLoginName, 1, AssetKinds::Scene, ref);
    // The scene and the logo it shows, each unless the store has it already.
    const bool done = putFile(iniPath, ref, bytes) && putFile(iniPath, FileRef(kLogoFile, 1), logoImageFile());
    AssetStore::deinitialize();
    return done;
}

} // namespace DemoData
