#pragma once
// The shapes of the demo login scene, beside its card: a switch that shows its next
// light on a left press (right of the card) and a sequence that blinks for ever (left
// of it); the shapes' helpers the demo's scenes share. Coordinates are the scene
// contents' own, whose origin is the middle of the 1024 x 768 stage.
#include "scenegraph/MGroup.h"

#include <cstdint>

namespace TW {
class ISimpleShape2d;
class IVisualText;
} // namespace TW

namespace DemoData {

// The alpha byte of a colour drawn fully opaque.
inline constexpr std::uint32_t kOpaque = 0xFF000000u;

// Appends the node to the parent; a node the parent refuses is deleted. The node, or null.
template <class Node>
Node* adoptChild(TW::MGroup& parent, Node* node)
{
    if (!parent.AddChild(node)) {
        delete node;
        return nullptr;
    }
    return node;
}

// Where the demo's checks look, in stage pixels (x, y from the top left), with the
// colour (0xRRGGBB) each place shows first.
struct DemoSpot {
    const char* what;
    int x, y;
    unsigned colour;
};
// The login card's corner left of the logo, the lamp (lit first) and the switch: red
// first, amber after one left press, green after two.
inline constexpr DemoSpot kCardSpot{"card", 262, 230, 0x1E2A3A};
inline constexpr DemoSpot kLampSpot{"lamp", 122, 384, 0xFFE040};
inline constexpr DemoSpot kLightSpot{"light", 912, 384, 0xD02020};
inline constexpr unsigned kLightColours[3] = {0xD02020, 0xF0C000, 0x20A040};
// The stage panels of the session's activity scenes (DemoScenes.h), left of their titles.
inline constexpr DemoSpot kActivity1Spot{"activity1", 60, 400, 0x187A48};
inline constexpr DemoSpot kActivity2Spot{"activity2", 60, 400, 0x2060D0};
inline constexpr DemoSpot kLogoffSpot{"logoff", 60, 400, 0xA84E0C};

// A rectangle in stage pixels (left, top, right, bottom).
struct DemoRect {
    int left, top, right, bottom;
};
// The words under the lamp and under the light that name them, dark on the backdrop.
inline constexpr DemoRect kLampCaptionRect{32, 452, 212, 475};
inline constexpr DemoRect kLightCaptionRect{832, 472, 992, 495};
inline constexpr const char* kLampCaption = "Lamp: it blinks";
inline constexpr const char* kLightCaption = "Light: click it";
inline constexpr unsigned kCaptionColour = 0x28283C;

// Stage pixels to contents coordinates (the stage's middle is their origin).
TW::FRect onStage(const DemoRect& r);

// A shape (GeoType) filled with the colour (0xRRGGBB), its pen opaque black
// unless given (0xAARRGGBB); a text in DejaVu Sans, its colour 0xRRGGBB. Each
// under the parent, its rectangle in the parent's coordinates; null when refused.
TW::ISimpleShape2d* addDemoShape(TW::MGroup& parent, const char* name, std::int32_t geo, const TW::FRect& rect,
                                 unsigned fill, std::uint32_t pen = 0xFF000000u, std::int32_t width = 2);
TW::IVisualText* addDemoText(TW::MGroup& parent, const char* name, const char* words, std::int32_t points,
                             unsigned colour, const TW::FRect& rect);

// Fills the background group with one light colour well past the stage's edges, so
// that the scene reads the same in a window and full screen at any size.
void addDemoBackground(TW::MGroup& background);

// Adds the light and the lamp under the parent (the scene's contents group), beside
// the login card, each with its caption, and registers the parent's subtree with the
// parent's scene.
void addDemoShapes(TW::MGroup& parent);

} // namespace DemoData
