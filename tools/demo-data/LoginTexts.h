#pragma once
// The login scene's face: the screen component "LoginPanel" on a dark card, with
// the logo, the title, the two field labels and, in boxes beside them, the
// single-line edits "UserName" and "Password" a user types into; a dialog
// behaviour moves between the edits with Tab and Shift+Tab. Places are stage
// pixels from the top left. The logo is an image the tool draws itself and
// stores beside the scene.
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
// The logo's file in the store and its place on the stage (right of the fields).
inline constexpr const char* kLogoFile = "TarnwickLogo.cmp";
inline constexpr int kLogoSize = 96;
inline constexpr int kLogoLeft = 676, kLogoTop = 266;
// The card under the face, the labels left of the fields and the title under them.
inline constexpr DemoRect kCard{206, 236, 784, 440};
inline constexpr DemoRect kUserNameLabelRect{218, 279, 354, 301};
inline constexpr DemoRect kPasswordLabelRect{218, 329, 354, 351};
inline constexpr DemoRect kTitleRect{362, 366, 662, 426};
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
