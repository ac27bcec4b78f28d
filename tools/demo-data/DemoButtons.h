#pragma once
// The demo scenes' push buttons: a screen component whose state switch "States"
// shows one rounded face per state of its button behaviour ("Up"; "Hilited", a
// shade darker with a gold rim, while the pointer is over it; "Down", darker still,
// while it is pressed; "Disabled", grey), its white label over the faces (at least
// 4.5:1 on each), and the behaviour
// "<name>Button", whose firing (a click, or Enter on a dialog's default button)
// calls the scene script's method named after the behaviour.
#include "scenegraph/MGroup.h"

#include <cstdint>

namespace DemoData {

// The faces' colours (0xRRGGBB) beside the up face's own.
inline constexpr unsigned kButtonRimHilited = 0xFFD040;
inline constexpr unsigned kButtonDisabled = 0x687280;
// The face colour of a state, from the up face's (a shade darker when hilited, darker when down).
unsigned buttonFace(unsigned up, const char* state);

// Adds the button, its rectangle in the parent's coordinates; its label's size
// follows its height. The component, or null when the parent refuses it.
TW::MGroup* addDemoButton(TW::MGroup& parent, const char* name, const char* label, const TW::FRect& rect,
                          unsigned face);

} // namespace DemoData
