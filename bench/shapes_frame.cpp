// A frame of shapes on the Skia-named renderer at 1024 x 768: 200 shapes in
// groups and joints, 10 of them moving each frame. The dirty-rectangle frame
// (update, bounds, invalidation of what moved, drawing of the damage, present)
// beside the baseline that does the same work but repaints the whole window, each
// offscreen and presented through SDL's software renderer ("dirty/whole": the dirty
// frame's speed as a share of the whole one's).
// And the demo's login scene: read from the demo data folder's store, activated,
// drawn whole and presented.
#include "DemoShapes.h"
#include "LoginScene.h"
#include "LoginTexts.h"
#include "assets/AssetStore.h"
#include "assets/KeyAssetFile.h"
#include "assets/ResStorage.h"
#include "foundation/ConfigFile.h"
#include "foundation/IPath.h"
#include "foundation/IException.h"
#include "foundation/ScopedInstall.h"
#include "graphics/IGraphicsSystem.h"
#include "graphics/RenderWindow.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "visuals/IJointNode.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/IVisualLine2d.h"
#include "ui/ScreenComponentFactories.h"
#include "visuals/VisualNodeFactories.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include "BenchRatios.h"
#include "DemoFolder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <memory>
#include <vector>

using namespace TW;

namespace {

constexpr std::int32_t kWidth = 1024, kHeight = 768;

class OffscreenCard : public AVideoCard {
public:
    OffscreenCard()
    {
        m_width = kWidth;
        m_height = kHeight;
        m_pixelFormat = PixelFormat::kPix32;
    }
    std::int32_t testMode(std::int32_t, std::int32_t, std::int32_t) override { return VideoModeResult::Failed; }
    std::int32_t SetFullScreenMode(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        return VideoModeResult::Failed;
    }
    std::int32_t restoreDisplayMode() override { return VideoModeResult::Ok; }
    bool updateVideoData() override { return true; }
};

// Offscreen, where present does nothing, or windowed on SDL's dummy driver, where
// present uploads the damage to a texture of SDL's software renderer and shows it.
struct Screen {
    explicit Screen(bool windowed = false)
    {
        graphics.init({"Skia"}, std::make_unique<OffscreenCard>());
        if (windowed) {
            ::setenv("SDL_VIDEODRIVER", "dummy", 0);
            ::setenv("SDL_RENDER_DRIVER", "software", 0);
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
                throw IException(ErrorCode::General, "no SDL video");
            m_sdl = SDL_CreateWindow("bench", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN);
            if (!m_sdl)
                throw IException(ErrorCode::General, "no window");
            m_window = std::make_unique<SdlRenderWindow>(m_sdl);
            if (graphics.setWindowedMode(m_window.get(), kWidth, kHeight, PixelFormat::kPix32) != 0)
                throw IException(ErrorCode::General, "no windowed screen");
            return;
        }
        if (graphics.setOffscreenMode(kWidth, kHeight, PixelFormat::kPix32) != 0)
            throw IException(ErrorCode::General, "no offscreen screen");
    }
    ~Screen()
    {
        if (!m_sdl)
            return;
        graphics.setOffscreenMode(kWidth, kHeight, PixelFormat::kPix32);
        m_window.reset();
        SDL_DestroyWindow(m_sdl);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    IGraphicsSystem graphics;

private:
    SDL_Window* m_sdl = nullptr;
    std::unique_ptr<SdlRenderWindow> m_window;
};

// 10 groups of 20: each group holds a joint with 18 shapes and two lines.
struct ShapeWorld {
    ShapeWorld()
    {
        root = std::make_unique<MGroup>("root");
        for (int g = 0; g < 10; ++g) {
            auto* group = new MGroup("group");
            root->AddChild(group);
            auto* joint = new IJointNode("joint");
            group->AddChild(joint);
            joint->setPosition(float(60 + (g % 5) * 190), float(120 + (g / 5) * 380));
            joint->setScale(1.0f + 0.05f * float(g % 3), 1.0f);
            for (int i = 0; i < 18; ++i) {
                auto* s = new ISimpleShape2d("shape");
                const float x = float((i % 6) * 28), y = float((i / 6) * 60);
                s->setRect({x, y, x + 24, y + 40}, true);
                s->setGeoType(i % 4);
                s->setPaint(IBrushAttributes(0xFF000000u | std::uint32_t(0x203040 * (i + 1))));
                s->setPen(IPenAttributes(0xFF000000u, 2, PenStyle::Solid));
                joint->AddChild(s);
                if (moving.size() < 10 && i == 5)
                    moving.push_back(s);
            }
            for (int i = 0; i < 2; ++i) {
                auto* l = new IVisualLine2d("line");
                l->setLine({0.0f, float(200 + i * 20)}, {160.0f, float(180 + i * 20)});
                l->pen().endCap = i ? PenCap::Arrow : PenCap::Flat;
                joint->AddChild(l);
            }
        }
        root->onActiveTraversal(true);
    }

    // One frame; the whole window is repainted when asked, else only the damage.
    void frame(IGraphicsSystem& graphics, bool whole)
    {
        ++tick;
        for (ISimpleShape2d* s : moving)
            s->moveBy((tick % 2) ? 3.0f : -3.0f, 0.0f, true);
        UpdateFrame update;
        root->Update(update);
        root->updateBounds(update);
        DrawContext context(graphics.getScreenArtist());
        context.setClipRect({0, 0, kWidth, kHeight});
        AUpdateStrategy* strategy = graphics.getUpdateStrategy();
        strategy->beginFrame(context, root.get(), graphics.getScreenArtist());
        DirtyList dirty;
        root->invalidate(dirty);
        if (whole) {
            graphics.invalidateRect();
        } else {
            for (const IRect& r : dirty.rects)
                graphics.invalidateRect(r);
        }
        strategy->endFrame();
        graphics.sendCanvasUpdate();
        graphics.present(nullptr, nullptr);
        strategy->clearDirtyRects();
    }

    std::unique_ptr<MGroup> root;
    std::vector<ISimpleShape2d*> moving;
    int tick = 0;
};

// Argument: 1 to present through SDL's software renderer (the frame budget's case).
void shapesFrames(benchmark::State& state, bool whole)
{
    Screen screen(state.range(0) != 0);
    ShapeWorld world;
    world.frame(screen.graphics, true);
    for (auto _ : state)
        world.frame(screen.graphics, whole);
}

void BM_ShapesWholeWindowFrame(benchmark::State& state)
{
    shapesFrames(state, true);
}
BENCHMARK(BM_ShapesWholeWindowFrame)->ArgName("presented")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ShapesDirtyRectFrame(benchmark::State& state)
{
    shapesFrames(state, false);
}
BENCHMARK(BM_ShapesDirtyRectFrame)->ArgName("presented")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The demo data folder's store, the program's store chain over it for the scope,
// entered as the program enters it (its store is named relative to the folder).
class DemoStore {
public:
    DemoStore() : m_folder(BenchDemo::makeDemoFolder())
    {
        if (m_folder.empty())
            return;
        std::error_code error;
        m_previous = std::filesystem::current_path(error);
        std::filesystem::current_path(m_folder, error);
        ConfigFile config(IPath::join({m_folder, "TW.Ini"}, "/"), 0);
        m_ready = !error && AssetStore::initialize(config, "Download");
    }
    ~DemoStore()
    {
        if (m_ready)
            AssetStore::deinitialize();
        std::error_code error;
        if (!m_previous.empty())
            std::filesystem::current_path(m_previous, error);
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder);
    }
    bool ready() const { return m_ready; }

private:
    std::string m_folder;
    std::filesystem::path m_previous;
    bool m_ready = false;
};

// Where a spot of the stage shows a colour other than the one it should.
std::string wrongSpot(IArtistCommune* artist, const DemoData::DemoSpot& spot)
{
    const std::uint32_t seen = artist->getCanvas()->getPixel(spot.x, spot.y) & 0xFFFFFFu;
    if (seen == spot.colour)
        return {};
    char text[96];
    std::snprintf(text, sizeof text, "the demo scene's %s shows %06X, not %06X", spot.what, unsigned(seen),
                  unsigned(spot.colour));
    return text;
}

// The demo's login scene, as the program meets it: read from the demo data folder's
// local store (its logo too) with the program's visual node classes and screen
// components (its panel and edits are screen components), activated, updated and
// drawn whole as a frame, and presented through SDL's software renderer.
void BM_DemoSceneLoadedActivatedDrawn(benchmark::State& state)
{
    DemoStore store;
    if (!store.ready()) {
        state.SkipWithError("the demo data folder's store could not be made");
        return;
    }
    Screen screen(true);
    ISceneGraphFactory factory;
    const VisualNodeFactories visuals;
    const ScreenComponentFactories screenComponents;
    FileRef file;
    makeFileName(TWString(DemoData::kLoginProject) + "." + DemoData::kLoginName, 1, AssetKinds::Scene, file);
    // The logo's disc shows left of its middle, clear of the "T".
    const int logoMiddle = DemoData::kLogoSize / 2;
    const DemoData::DemoSpot spots[] = {
        DemoData::kCardSpot, DemoData::kLightSpot,
        {"logo", DemoData::kLogoLeft + logoMiddle - 20, DemoData::kLogoTop + logoMiddle, DemoData::kLogoDiscColour}};
    bool checked = false;
    for (auto _ : state) {
        IScene scene(DemoData::kLoginName);
        scene.setFactory(&factory);
        scene.setProjectName(NameAtomTable::intern(DemoData::kLoginProject));
        ResStorage in(file, false);
        if (!in.handle() || !scene.LoadSceneFromStorage(in, nullptr)) {
            state.SkipWithError("the demo scene could not be read from the store");
            break;
        }
        scene.onActiveTraversal(true);
        MGroup* contents = scene.contentsGroup();
        UpdateFrame update;
        update.transform = AffineTransform2D::translation(kWidth / 2.0f, kHeight / 2.0f);
        contents->Update(update);
        contents->updateBounds(update);
        IArtistCommune* artist = screen.graphics.getScreenArtist();
        DrawContext context(artist);
        context.setClipRect({0, 0, kWidth, kHeight});
        AUpdateStrategy* strategy = screen.graphics.getUpdateStrategy();
        strategy->beginFrame(context, contents, artist);
        screen.graphics.invalidateRect();
        strategy->endFrame();
        screen.graphics.sendCanvasUpdate();
        screen.graphics.present(nullptr, nullptr);
        strategy->clearDirtyRects();
        if (!checked) {
            // Once: the figure is only worth something while it draws the real scene.
            checked = true;
            for (const DemoData::DemoSpot& spot : spots) {
                const std::string wrong = wrongSpot(artist, spot);
                if (!wrong.empty()) {
                    state.SkipWithError(wrong.c_str());
                    break;
                }
            }
        }
        state.counters["contents"] = static_cast<double>(contents->childCount());
        scene.onActiveTraversal(false);
    }
}
BENCHMARK(BM_DemoSceneLoadedActivatedDrawn)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

TW_BENCH_RATIOS({"dirty/whole", "BM_ShapesDirtyRectFrame/presented:0", "BM_ShapesWholeWindowFrame/presented:0"},
                {"dirty/whole", "BM_ShapesDirtyRectFrame/presented:1", "BM_ShapesWholeWindowFrame/presented:1"})
