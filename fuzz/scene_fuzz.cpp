// Loads arbitrary bytes as a scene (first byte even) or an asset bag (odd) through
// the path a scene takes from an open storage, then writes what was read, reads
// that back and writes it again: bad input may only end in IException, and what
// this runtime wrote must read and write to the same bytes. Records reach pin
// packages (node flag 0x200), node-reference lists (class 30), pin-connections
// nodes (class 74), view proxies (24), proto references and proto nodes (77, 76),
// property setters (75), data tables (2) and data-file nodes (81), and image
// visuals, canvases, palette nodes, layout frames, timelines, custom shapes,
// polygons, pens, animation factories, sync-point groups, actor transitions,
// switches, panels and the screen components their own records.
#include "WrittenFile.h"

#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "scenegraph/AssetGroupDownloads.h"
#include "scenegraph/IAssetBag.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "visuals/ICanvasNode.h"
#include "visuals/IJointNode.h"
#include "visuals/ILayoutFrame.h"
#include "visuals/IPaletteNode.h"
#include "visuals/AnimationFactory.h"
#include "visuals/ICustomShape2d.h"
#include "visuals/IActorTransitions.h"
#include "visuals/ISyncPtGroup.h"
#include "visuals/ITimeline.h"
#include "visuals/ITimeline2.h"
#include "visuals/IVisualPolygon2d.h"
#include "visuals/PathMotion.h"
#include "visuals/IVisualImage.h"
#include "visuals/IVisualPanel.h"
#include "ui/ScreenComponentFactories.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace TW;

namespace {

// Downloads succeed at once: the loads go on to what follows them.
class NoDownloads : public IAssetGroupDownloads {
public:
    void download(const IAssetDesc::MemberList&, const TWString&, const TWString&, std::int32_t) override {}
};

ISceneGraphFactory& factory()
{
    static ISceneGraphFactory* f = [] {
        // Newer minor versions are refused without asking a server in the background.
        setServerRTFormatVersion(0x7FFFFFFF, false);
        setAssetGroupDownloads(new NoDownloads);
        // Visual classes that read and write records of their own (the text visual
        // stays out: its font lookup keeps process-wide caches the leak check reports).
        (void)installNodeFactory(NodeClass::IVisualImage, &makeVisualImage);
        (void)installNodeFactory(NodeClass::ICanvasNode, &makeCanvasNode);
        (void)installNodeFactory(NodeClass::IPaletteNode, &makePaletteNode);
        (void)installNodeFactory(NodeClass::ILayoutFrame, &makeLayoutFrame);
        (void)installNodeFactory(NodeClass::ITimeline2, &makeTimeline2);
        (void)installNodeFactory(NodeClass::IJointNode, &makeJointNode);
        (void)installNodeFactory(NodeClass::ICustomShape2d, &makeCustomShape2d);
        (void)installNodeFactory(NodeClass::IVisualPolygon2d, &makeVisualPolygon2d);
        (void)installNodeFactory(NodeClass::IVisualPen, &makeVisualPen);
        (void)installNodeFactory(NodeClass::AFactoryNode, &makeFactoryNode);
        (void)installNodeFactory(NodeClass::IFactoryNumericNode, &makeFactoryNumericNode);
        (void)installNodeFactory(NodeClass::IFactoryPath2dNode, &makeFactoryPath2dNode);
        (void)installNodeFactory(NodeClass::ISwitchNode, &makeSwitchNode);
        (void)installNodeFactory(NodeClass::ISequence, &makeSequence);
        (void)installNodeFactory(NodeClass::IPause, &makePause);
        (void)installNodeFactory(NodeClass::ISyncPtGroup, &makeSyncPtGroup);
        (void)installNodeFactory(NodeClass::IActorTransitions, &makeActorTransitions);
        (void)installNodeFactory(NodeClass::ITimeline, &makeTimeline);
        (void)installNodeFactory(NodeClass::IVisualPanel, &makeVisualPanel);
        static const ScreenComponentFactories components;
        return new ISceneGraphFactory;
    }();
    return *f;
}

ISceneGraph* fresh(bool bag)
{
    FileBase::deleteAllFileBases();
    const NameAtom project = NameAtomTable::intern("Unit1");
    const NameAtom name = NameAtomTable::intern("Lesson");
    if (bag)
        return IAssetBag::findOrCreateBag(project, name, &factory());
    // No runtime here to give the factory: made as the runtime would make it.
    auto* scene = dynamic_cast<IScene*>(FileBase::findOrCreateFileBase(project, name, NodeClassId::IScene, &factory()));
    if (scene)
        scene->takeManager(&factory());
    return scene;
}

bool load(ISceneGraph& file, const std::string& bytes)
{
    MemStorage in(bytes, false);
    try {
        return file.LoadSceneFromStorage(in, nullptr);
    } catch (const IException&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool bag = data[0] & 1;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string once;
    std::string twice;
    ISceneGraph* file = fresh(bag);
    if (file && load(*file, bytes) && writeOut(*file, once)) {
        file = fresh(bag);
        if (!file || !load(*file, once))
            std::abort(); // a file this runtime wrote must read
        if (writeOut(*file, twice)) {
            file = fresh(bag);
            std::string thrice;
            if (!file || !load(*file, twice))
                std::abort();
            // A node of a class not built yet (the default view) cannot be written.
            if (writeOut(*file, thrice) && thrice != twice)
                std::abort();
        }
    }
    FileBase::deleteAllFileBases();
    return 0;
}
