#include "LoginScene.h"

#include "DemoShapes.h"
#include "LoginTexts.h"

#include "assets/AssetStore.h"
#include "assets/KeyAssetFile.h"
#include "assets/LocalStore.h"
#include "foundation/IException.h"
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

} // namespace

void buildLoginContent(IScene&, MGroup& contents, ISceneGraphFactory& factory)
{
    if (MGroup* background = group(contents, factory, "Background"))
        DemoData::addDemoBackground(*background);
    DemoData::addLoginPanel(contents);
    group(contents, factory, "StatusLine");
    DemoData::addDemoShapes(contents);
}

bool putDemoFile(const TWString& iniPath, FileRef ref, const std::string& bytes)
{
    FileRef latest = ref;
    if (AssetStore::findLatestVersion(latest, "default") && latest.version >= ref.version)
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


} // namespace DemoData
