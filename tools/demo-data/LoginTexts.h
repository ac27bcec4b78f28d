#pragma once
// The login scene's face: the screen component "LoginPanel" on a dark card in the
// middle of the stage, the logo and the wordmark "Tarnwick" at its top, below them
// the two field labels and, in boxes beside them, the single-line edits "UserName"
// and "Password" a user types into; a dialog behaviour moves between the edits with
// Tab and Shift+Tab. Places are stage pixels from the top left. The logo is an image
// the tool draws itself and stores beside the scene.
#include "DemoShapes.h"

#include <string>

namespace TW {
class MGroup;
} // namespace TW

namespace DemoData {

inline constexpr const char* kTitle = "Tarnwick";
inline constexpr const char* kUserNameLabel = "User name:";
inline constexpr const char* kPasswordLabel = "Password:";
// What the empty edits show, in grey.
inline constexpr const char16_t* kUserNameDirections = u"User name";
inline constexpr const char16_t* kPasswordDirections = u"Password";
// The logo's file in the store and its place on the stage (at the card's top, left
// of the wordmark).
inline constexpr const char* kLogoFile = "TarnwickLogo.cmp";
inline constexpr int kLogoSize = 96;
inline constexpr int kLogoLeft = 332, kLogoTop = 226;
// The card under the face, the wordmark beside the logo, the labels left of the fields.
inline constexpr DemoRect kCard{232, 200, 792, 571};
inline constexpr DemoRect kTitleRect{452, 244, 692, 304};
inline constexpr DemoRect kUserNameLabelRect{290, 359, 426, 381};
inline constexpr DemoRect kPasswordLabelRect{290, 409, 426, 431};
// The boxes around the fields: this far outside them on each side.
inline constexpr int kBoxMargin = 4;
// Where the checks look: the logo's disc, a field box and the card under them.
inline constexpr unsigned kLogoDiscColour = 0x2E7D5B;
inline constexpr unsigned kFieldColour = 0xF4F4F8;
inline constexpr unsigned kCardColour = 0x1E2A3A;

// Adds the component "LoginPanel" with its face, edits and dialog behaviour under the contents.
void addLoginPanel(TW::MGroup& contents);

// Stage pixels to the panel's own coordinates (its children are placed from its centre).
TW::FRect inLoginPanel(const DemoRect& r);

// The logo as the program's image file: a 32-bit image with alpha.
std::string logoImageFile();

} // namespace DemoData
