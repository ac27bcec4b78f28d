// A flipped screen component is hit where it is drawn: an image whose opaque
// corner shows where the mirroring put it, drawn on a Cairo screen and hit-tested
// at every pixel of it, for each flipping of the component and for a flipped
// component inside a flipped one.
#include "ComponentPixels.h"
#include "graphics/TWImage.h"
#include "scenegraph/PropertyDescriptor.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"
#include "visuals/IVisualImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace TW;
using namespace ComponentPixels;

// 20 x 15 pixels, opaque red in the top-left 8 x 10 only; hit by its pixels.
IVisualImage* cornerImage()
{
    auto image = makeCounted<TWImage>();
    EXPECT_TRUE(image->allocate(20, 15, PixelFormat::kPix32Alpha));
    image->setSize(20, 15, 20 * 4);
    image->setPixelFormat(PixelFormat::kPix32Alpha);
    image->setHasAlpha(true);
    std::vector<std::uint32_t> pixels(20 * 15, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 8; ++x)
            pixels[std::size_t(y * 20 + x)] = kRed;
    std::memcpy(image->lockPixels(), pixels.data(), pixels.size() * 4);
    auto* node = new IVisualImage("Corner");
    node->setImage(image);
    node->SetInputEnabled(true);
    PropertyValueList boxPick;
    boxPick.add(AllPropertyDescriptors::at(PropId::BoxPick), IVariant(false));
    EXPECT_TRUE(node->applyValues(boxPick));
    // In the component's space: the top-left quarter around its location.
    node->setRect({-20, -20, 0, -5}, true);
    return node;
}

// A component centred on its location, 60 x 60.
UIScreenComponent* centred(const FRect& rect, std::int32_t flips)
{
    auto* c = new UIScreenComponent();
    c->setActorLocationIsCenter(true);
    c->clearSizeMode();
    c->setRect(rect, true);
    c->setFlippingFlags(flips);
    return c;
}

TEST(FlippedHitTest, TheImageIsHitExactlyWhereItIsDrawn)
{
    struct Case {
        const char* what;
        std::int32_t outer;
        std::int32_t inner; // -1: the image sits in the outer component itself
        IRect opaque; // where the red corner lands on the screen
    };
    // The outer component's location is (48, 48); the corner lies 20 to 12 left of it
    // and 20 to 10 above it, mirrored about the location by each flipping flag.
    const Case cases[] = {
        {"not flipped", 0, -1, {28, 28, 36, 38}},
        {"mirrored horizontally", 1, -1, {60, 28, 68, 38}},
        {"mirrored vertically", 2, -1, {28, 58, 36, 68}},
        {"mirrored both ways", 3, -1, {60, 58, 68, 68}},
        {"flipped inside flipped: mirrored twice", 1, 1, {28, 28, 36, 38}},
        {"vertically inside horizontally", 1, 2, {60, 58, 68, 68}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<UIScreenComponent> outer(centred({18, 18, 78, 78}, c.outer));
        UIScreenComponent* holder = outer.get();
        if (c.inner >= 0) {
            holder = centred({-30, -30, 30, 30}, c.inner);
            outer->AddChild(holder);
        }
        IVisualImage* image = cornerImage();
        holder->AddChild(image);
        layout(*outer);
        Screen drawn;
        drawn.draw(*outer);
        int misses = 0;
        for (std::int32_t y = 0; y < drawn.height; ++y)
            for (std::int32_t x = 0; x < drawn.width; ++x) {
                const bool inCorner = c.opaque.contains(x, y);
                HitTestResult result;
                const bool hit = outer->HitTest(HitPoint{float(x), float(y)}, result) && result.hit == image;
                if (drawn.at(x, y) != (inCorner ? kRed : kWhite) || hit != inCorner)
                    ++misses;
            }
        EXPECT_EQ(misses, 0);
    }
}

} // namespace
