#pragma once
// A child that fills a rectangle through the 2-D renderer and a white Cairo
// screen to draw components on, for pixel tests of screen components.
#include "graphics/IArtistCommune.h"
#include "graphics/PixelFormat.h"
#include "graphics/RendererManagers.h"
#include "scenegraph/ISceneGNode.h"
#include "ui/UIScreenComponent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace ComponentPixels {

using namespace TW;

// A rectangle of the node's own space filled through the 2-D renderer under the
// transform of the last bounds pass.
class FillNode : public ISceneGNode {
public:
    FillNode(const FRect& rect, std::uint32_t colour) : ISceneGNode("fill"), rect(rect), colour(colour) {}

    bool updateBounds(UpdateFrame& frame) override
    {
        transform = frame.transform;
        frame.addBounds(transform.mapRectBounds(rect));
        return true;
    }
    bool Draw(DrawContext& context) override
    {
        ++draws;
        APrimitiveRenderer2d* r2d = artistOf(context)->get2dRenderer();
        const AffineTransform2D placed =
            AffineTransform2D::translation(float(context.offsetX), float(context.offsetY)) * transform;
        r2d->beginDraw();
        r2d->setBrush(IBrushAttributes(colour));
        r2d->fillRect(rect.left, rect.top, rect.right, rect.bottom, &placed);
        r2d->endDraw();
        return true;
    }
    bool hasBounds() const override { return true; }

    FRect rect;
    std::uint32_t colour;
    AffineTransform2D transform;
    int draws = 0;
};

inline constexpr std::uint32_t kWhite = 0xFFFFFFFFu, kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u;

// A Cairo canvas of the screen's format, cleared to white.
struct Screen {
    CountedPointer<Tarnwick::SkiaRendererManager> manager = makeCounted<Tarnwick::SkiaRendererManager>();
    std::unique_ptr<IArtistCommune> artist;
    std::int32_t width, height;
    explicit Screen(std::int32_t w = 96, std::int32_t h = 96) : width(w), height(h)
    {
        EXPECT_EQ(manager->createArtist(PixelFormat::kPix32, RendererKind::All, artist), 0);
        EXPECT_TRUE(artist->createOwnCanvas(w, h, 1, 0));
        artist->getCanvas()->clear(kWhite);
        artist->setClipRect({0, 0, w, h});
    }
    std::uint32_t at(std::int32_t x, std::int32_t y) const { return artist->getCanvas()->getPixel(x, y); }
    bool draw(ISceneGNode& node)
    {
        DrawContext context(artist.get());
        return node.Draw(context);
    }
    // The renderer itself: a rectangle filled at an opacity under a transform.
    void fill(const FRect& r, std::uint32_t colour, std::int32_t opacity = 255,
              const AffineTransform2D& t = AffineTransform2D())
    {
        artist->setOpacity(opacity);
        APrimitiveRenderer2d* r2d = artist->get2dRenderer();
        r2d->beginDraw();
        r2d->setBrush(IBrushAttributes(colour));
        r2d->fillRect(r.left, r.top, r.right, r.bottom, &t);
        r2d->endDraw();
        artist->setOpacity(255);
    }
    // Pixels whose channels differ by more than the tolerance; with awayFromEdges
    // only those whose eight neighbours here have their colour.
    int differences(const Screen& other, int tolerance = 0, bool awayFromEdges = false) const
    {
        int n = 0;
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x) {
                const std::uint32_t a = at(x, y), b = other.at(x, y);
                if (awayFromEdges && !uniformAround(x, y))
                    continue;
                for (int shift = 0; shift < 32; shift += 8)
                    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) {
                        ++n;
                        break;
                    }
            }
        return n;
    }
    bool uniformAround(std::int32_t x, std::int32_t y) const
    {
        for (std::int32_t dy = -1; dy <= 1; ++dy)
            for (std::int32_t dx = -1; dx <= 1; ++dx)
                if (x + dx < 0 || y + dy < 0 || x + dx >= width || y + dy >= height ||
                    at(x + dx, y + dy) != at(x, y))
                    return false;
        return true;
    }
};

// A component of the rectangle, not centred, sized by nothing, with its children.
inline std::unique_ptr<UIScreenComponent> componentOver(const FRect& rect, std::vector<FillNode*> children)
{
    auto c = std::make_unique<UIScreenComponent>();
    c->setActorLocationIsCenter(false);
    c->clearSizeMode();
    c->setRect(rect, true);
    for (FillNode* child : children)
        c->AddChild(child);
    return c;
}

inline void layout(UIScreenComponent& c, const AffineTransform2D& t = AffineTransform2D())
{
    UpdateFrame frame;
    frame.transform = t;
    c.invalidateLayout();
    c.updateBounds(frame);
}

} // namespace ComponentPixels
