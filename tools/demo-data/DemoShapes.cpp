#include "DemoShapes.h"

#include "visuals/ISequence.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/ISwitchNode.h"
#include "visuals/IVisualText.h"

using namespace TW;

namespace DemoData {

namespace {

// Stage pixels to contents coordinates.
FRect stage(float left, float top, float right, float bottom)
{
    return {left - 512.0f, top - 384.0f, right - 512.0f, bottom - 384.0f};
}

} // namespace

FRect onStage(const DemoRect& r)
{
    return stage(static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
                 static_cast<float>(r.bottom));
}

ISimpleShape2d* addDemoShape(MGroup& parent, const char* name, std::int32_t geo, const FRect& rect, unsigned fill,
                             std::uint32_t pen, std::int32_t width)
{
    auto* s = adoptChild(parent, new ISimpleShape2d(name));
    if (!s)
        return nullptr;
    s->setRect(rect, true);
    s->setGeoType(geo);
    s->setPaint(IBrushAttributes(kOpaque | fill));
    s->setPen(IPenAttributes(pen, width, PenStyle::Solid));
    return s;
}

IVisualText* addDemoText(MGroup& parent, const char* name, const char* words, std::int32_t points, unsigned colour,
                         const FRect& rect)
{
    auto* t = new IVisualText(name);
    t->setFontDescriptor(FontDesc("DejaVu Sans", points, 0, 0, 0.0f, 0));
    t->setTextStyle(
        FontStyle(makeColour((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF), 0, true, 0, 0, 0));
    t->setText(words);
    t->setRect(rect, true);
    return adoptChild(parent, t);
}

void addDemoBackground(MGroup& background)
{
    constexpr float kReach = 2048.0f;
    addDemoShape(background, "Backdrop", GeoType::Rect, stage(-kReach, -kReach, 1024 + kReach, 768 + kReach), 0xE8ECF4,
                 0, 0);
}

void addDemoShapes(MGroup& parent)
{
    // A light that shows its next colour on each left press, right of the card.
    if (auto* lights = adoptChild(parent, new ISwitchNode("Lights"))) {
        const char* names[3] = {"Red", "Amber", "Green"};
        for (int i = 0; i < 3; ++i)
            addDemoShape(*lights, names[i], GeoType::Ellipse, stage(832, 304, 992, 464), kLightColours[i], kOpaque, 3);
        lights->setInitialActiveIndex(0);
        lights->SetActiveChildIndex(0, false);
        lights->setTriggerOn(SwitchTrigger::LeftPress);
        lights->setTriggerResult(SwitchResult::Next);
    }

    // A lamp that blinks for ever, left of the card: half a second on, half a second off.
    if (auto* blink = adoptChild(parent, new ISequence("Blink"))) {
        addDemoShape(*blink, "On", GeoType::Rect, stage(32, 324, 212, 444), kLampSpot.colour);
        addDemoShape(*blink, "Off", GeoType::Rect, stage(32, 324, 212, 444), 0x505050);
        blink->setHoldCount(0, 500);
        blink->setHoldCount(1, 500);
        blink->setNumberOfLoops(-1);
    }

    // Each named under it, as the README speaks of them.
    addDemoText(parent, "LampCaption", kLampCaption, 14, kCaptionColour, onStage(kLampCaptionRect));
    addDemoText(parent, "LightCaption", kLightCaption, 14, kCaptionColour, onStage(kLightCaptionRect));

    // Registered with the scene (the parent too, when a new scene left it without
    // a resid), so that the scene's writer stores them.
    if (ISceneFile* file = parent.GetFileBase())
        parent.AttachToScene(file);
}

} // namespace DemoData
