#include "DemoShapes.h"

#include "visuals/IJointNode.h"
#include "visuals/ISequence.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/ISwitchNode.h"
#include "visuals/IVisualLine2d.h"
#include "visuals/IVisualText.h"

using namespace TW;

namespace DemoData {

namespace {


// Stage pixels to contents coordinates.
FRect stage(float left, float top, float right, float bottom)
{
    return {left - 512.0f, top - 384.0f, right - 512.0f, bottom - 384.0f};
}

void arrow(MGroup& parent, const char* name, FloatPoint from, FloatPoint to, std::uint32_t colour, std::int32_t width)
{
    auto* l = adoptChild(parent, new IVisualLine2d(name));
    if (!l)
        return;
    l->setLine({from.x - 512.0f, from.y - 384.0f}, {to.x - 512.0f, to.y - 384.0f});
    IPenAttributes pen(kOpaque | colour, width, PenStyle::Solid);
    pen.endCap = PenCap::Arrow;
    l->pen() = pen;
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
    // Three shapes in a row.
    auto* row = adoptChild(parent, new MGroup("ShapeRow"));
    if (row) {
        addDemoShape(*row, "Panel", GeoType::Rect, stage(32, 44, 312, 224), 0x3060C0, kOpaque, 4);
        addDemoShape(*row, "Oval", GeoType::Ellipse, stage(362, 44, 562, 224), 0x30A050, kOpaque | 0x204020);
        if (auto* r = addDemoShape(*row, "Rounded", GeoType::RoundedRect, stage(612, 44, 912, 224), 0xF09020))
            r->setCornerRadius(40.0f);
    }

    // A badge drawn through a joint: turned and scaled as one, below the login card.
    auto* badge = adoptChild(parent, new IJointNode("Badge"));
    if (badge) {
        badge->setPosition(-310.0f, 140.0f);
        badge->setAngle(-12.0f);
        badge->setScale(1.25f, 1.25f);
        addDemoShape(*badge, "BadgeBack", GeoType::RoundedRect, {-80, -40, 80, 40}, 0xE0E0F0, kOpaque | 0x404060, 3);
        addDemoShape(*badge, "BadgeDot", GeoType::Ellipse, {-60, -20, -20, 20}, 0xC03060, kOpaque, 1);
        addDemoShape(*badge, "BadgeBar", GeoType::Rect, {0, -8, 60, 8}, 0x404060, 0, 0);
    }

    // Arrows pointing at the light.
    if (auto* arrows = adoptChild(parent, new MGroup("Arrows"))) {
        arrow(*arrows, "ArrowLeft", {580, 610}, {700, 555}, 0xC0C0C0, 3);
        arrow(*arrows, "ArrowDown", {792, 330}, {792, 430}, 0x802020, 6);
    }

    // A light that shows its next colour on each left press.
    if (auto* lights = adoptChild(parent, new ISwitchNode("Lights"))) {
        const char* names[3] = {"Red", "Amber", "Green"};
        for (int i = 0; i < 3; ++i)
            addDemoShape(*lights, names[i], GeoType::Ellipse, stage(712, 444, 872, 604), kLightColours[i], kOpaque, 3);
        lights->setInitialActiveIndex(0);
        lights->SetActiveChildIndex(0, false);
        lights->setTriggerOn(SwitchTrigger::LeftPress);
        lights->setTriggerResult(SwitchResult::Next);
    }

    // A lamp that blinks for ever: half a second on, half a second off.
    if (auto* blink = adoptChild(parent, new ISequence("Blink"))) {
        addDemoShape(*blink, "On", GeoType::Rect, stage(32, 600, 212, 720), 0xFFE040);
        addDemoShape(*blink, "Off", GeoType::Rect, stage(32, 600, 212, 720), 0x505050);
        blink->setHoldCount(0, 500);
        blink->setHoldCount(1, 500);
        blink->setNumberOfLoops(-1);
    }

    // Registered with the scene (the parent too, when a new scene left it without
    // a resid), so that the scene's writer stores them.
    if (ISceneFile* file = parent.GetFileBase())
        parent.AttachToScene(file);
}

} // namespace DemoData
