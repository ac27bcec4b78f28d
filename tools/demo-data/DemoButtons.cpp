/*
 * Builds a push button as a small node tree: a component holding a switch with one face per state,
 * a label over the faces and a behaviour. addDemoButton gets each face's colour from buttonFace,
 * which darkens the up colour by mixing it toward black. Children are added through adoptChild, so
 * a refused node is deleted and the code carries on without it.
 */
#include "DemoButtons.h"

#include "DemoShapes.h"

#include "scenegraph/PropertyRecords.h"
#include "ui/UIBehaviors.h"
#include "ui/UIScreenComponent.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/ISwitchNode.h"
#include "visuals/IVisualText.h"

#include <algorithm>
#include <cstring>

using namespace TW;

namespace DemoData {

namespace {


// Blends each 8-bit channel separately and rounds by adding 0.5. The share must lie between 0 and
// 1, or a channel could leave 0 to 255 and spill into its neighbour. For example, 0x2E7D5B toward
// black by 0.2 gives 0x256449.
unsigned mixed(unsigned colour, unsigned toward, float share)
{
    unsigned out = 0;
    for (int shift : {16, 8, 0}) {
        const float from = static_cast<float>((colour >> shift) & 0xFF);
        const float to = static_cast<float>((toward >> shift) & 0xFF);
        out |= static_cast<unsigned>(from + (to - from) * share + 0.5f) << shift;
    }
    return out;
}

} // namespace

unsigned buttonFace(unsigned up, const char* state)
{
    // The white label stays readable on every face (at least 4.5:1): a lit face is a
    // shade darker, with its bright rim, and a pressed one darker still.
    if (std::strcmp(state, "Hilited") == 0)
        return mixed(up, 0x000000, 0.2f);
    if (std::strcmp(state, "Down") == 0)
        return mixed(up, 0x000000, 0.6f);
    if (std::strcmp(state, "Disabled") == 0)
        return kButtonDisabled;
    // "Up" and any name not tested above keep the given colour.
    return up;
}

MGroup* addDemoButton(MGroup& parent, const char* name, const char* label, const FRect& rect, unsigned face)
{
    auto* button = adoptChild(parent, new UIScreenComponent(name));
    if (!button)
        return nullptr;
    button->clearSizeMode();
    button->setRect(rect, true);
    // The component's children are placed from its centre.
    const float w = (rect.right - rect.left) / 2.0f, h = (rect.bottom - rect.top) / 2.0f;
    // A 200 x 60 button gives -100, -30, 100, 30.
    const FRect centred{-w, -h, w, h};
    if (auto* states = adoptChild(*button, new ISwitchNode("States"))) {
        for (const char* state : {"Up", "Hilited", "Down", "Disabled"}) {
            auto* shape = adoptChild(*states, new ISimpleShape2d(state));
            if (!shape)
                continue;
            // The pressed face sinks by a pixel.
            const float sink = std::strcmp(state, "Down") == 0 ? 1.0f : 0.0f;
            shape->setRect({centred.left, centred.top + sink, centred.right, centred.bottom + sink}, true);
            shape->setGeoType(GeoType::RoundedRect);
            // On a low button the radius is held to half the height.
            shape->setCornerRadius(std::min(8.0f, h));
            shape->setPaint(IBrushAttributes(kOpaque | buttonFace(face, state)));
            const bool hilited = std::strcmp(state, "Hilited") == 0;
            shape->setPen(
                IPenAttributes(kOpaque | (hilited ? kButtonRimHilited : 0xFFFFFF), hilited ? 3 : 2, PenStyle::Solid));
        }
        // Index 0 is "Up", the first face added above.
        states->setInitialActiveIndex(0);
        states->SetActiveChildIndex(0, false);
    }
    if (auto* text = adoptChild(*button, new IVisualText((TWString(name) + "Label").c_str()))) {
        // A rectangle exactly 50 high already gets the large size.
        const std::int32_t points = rect.bottom - rect.top >= 50 ? 24 : 15;
        text->setFontDescriptor(FontDesc("DejaVu Sans", points, 0, 0, 0.0f, 0));
        text->setTextStyle(FontStyle(makeColour(255, 255, 255), 0, true, 0, 0, 0));
        text->setText(label);
        text->setRect(centred, true);
        // Clicks go to the button, not to its words.
        text->SetInputEnabled(false);
    }
    adoptChild(*button, new UIButtonBehavior_FSM((TWString(name) + "Button").c_str()));
    return button;
}

} // namespace DemoData
