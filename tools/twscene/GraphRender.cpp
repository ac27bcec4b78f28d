// twscene render for a scene-graph file named directly in the store folder:
// reads it from the store folder taken as an asset store (the
// images its nodes name come from there too), lays it out and draws it once onto
// an offscreen canvas of the Skia-named back-end, cleared to opaque black, and
// writes that canvas to OUT as a PNG.
#include "SceneRun.h"

#include "assets/ASFileSystem.h"
#include "assets/AssetStore.h"
#include "assets/ResStorage.h"
#include "foundation/IException.h"
#include "graphics/IArtistCommune.h"
#include "graphics/RendererManagers.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/NodeOwner.h"
#include "ui/ScreenComponentFactories.h"
#include "visuals/VisualNodeFactories.h"

#include <cstdio>
#include <memory>
#include <string>

namespace TwScene {

int renderGraphFile(const RunOptions& options, const std::string& png)
{
    using namespace TW;
    const std::string& name = options.scene;
    const std::int32_t width = options.width, height = options.height;
    ISceneGraphFactory factory;
    const VisualNodeFactories visuals;
    const ScreenComponentFactories components;
    AssetStore::addStoreToPath(makeCounted<ASFileSystem>(options.store.c_str(), 1000), AssetStore::DefaultPath);

    auto graph = std::make_unique<ISceneGraph>(name.c_str());
    graph->setFactory(&factory);
    {
        // A first read for its error text: the load itself reports only failure.
        ResStorage probe(FileRef(name.c_str(), 0), false);
        ISceneGraph check(name.c_str());
        check.setFactory(&factory);
        try {
            check.readFile(probe);
        } catch (const IException& e) {
            std::fprintf(stderr, "twscene: %s could not be read: %s\n", name.c_str(), e.toString().c_str());
            return 1;
        }
        ResStorage in(FileRef(name.c_str(), 0), false);
        if (!graph->LoadSceneFromStorage(in, nullptr)) {
            std::fprintf(stderr, "twscene: %s could not be read\n", name.c_str());
            return 1;
        }
    }
    auto manager = makeCounted<Tarnwick::SkiaRendererManager>();
    std::unique_ptr<IArtistCommune> artist;
    if (manager->createArtist(PixelFormat::kPix32, RendererKind::All, artist) != 0 || !artist ||
        !artist->createOwnCanvas(width, height, 1, 0)) {
        std::fprintf(stderr, "twscene: no canvas of %dx%d\n", int(width), int(height));
        return 1;
    }
    ACanvas* canvas = artist->getCanvas();
    canvas->clear(0xFF000000u);
    const IRect all{0, 0, width, height};
    artist->setClipRect(all);

    UpdateFrame frame = UpdateFrame::forSceneGraph(graph.get());
    graph->updateBounds(frame);
    {
        DrawContext context(artist.get());
        context.setClipRect(all);
        artist->beginDraw();
        graph->Draw(context);
        artist->endDraw();
    }
    if (!canvas->saveToFile(png.c_str())) {
        std::fprintf(stderr, "twscene: cannot write %s\n", png.c_str());
        return 1;
    }
    return 0;
}

} // namespace TwScene
