#pragma once
// The login scene's face: the screen component "LoginPanel" on a dark card in the
// middle of the stage, the logo and the wordmark "Tarnwick" at its top, below them
// one column that everything else shares, edge to edge: each field's label over the
// box of its single-line edit ("UserName", "Password", a user types into), the status
// line and the "Log in" button; a dialog behaviour moves between the edits with Tab
// and Shift+Tab. Places are stage pixels from the top left. The logo is an image the
// tool draws itself and stores beside the scene.
#include "DemoShapes.h"

#include <string>

namespace TW {
class IVisualText;
class MGroup;
} // namespace TW

namespace DemoData {

inline constexpr const char* kTitle = "Tarnwick";
inline constexpr const char* kUserNameLabel = "User name";
inline constexpr const char* kPasswordLabel = "Password";
// What the empty edits show, in grey.
inline constexpr const char16_t* kUserNameDirections = u"User name";
inline constexpr const char16_t* kPasswordDirections = u"Password";
// The logo's file in the store and its place on the stage (at the card's top, left
// of the wordmark).
inline constexpr const char* kLogoFile = "TarnwickLogo.cmp";
inline constexpr int kLogoSize = 96;
inline constexpr int kLogoLeft = 332, kLogoTop = 226;
inline constexpr DemoRect kTitleRect{452, 244, 692, 304};
// The column under the logo: labels, field boxes, the status line and the button all
// span it, so that their left and right edges are one.
inline constexpr int kGridLeft = 288, kGridRight = 736;
inline constexpr DemoRect kUserNameLabelRect{kGridLeft, 344, kGridRight, 367};
inline constexpr DemoRect kUserNameBox{kGridLeft, 371, kGridRight, 409};
inline constexpr DemoRect kPasswordLabelRect{kGridLeft, 423, kGridRight, 446};
inline constexpr DemoRect kPasswordBox{kGridLeft, 450, kGridRight, 488};
// The status line the login script writes into, between the fields and the button (on
// the card itself: it is no field).
inline constexpr DemoRect kStatusTextRect{kGridLeft, 498, kGridRight, 521};
// The button that signs in, as wide as the boxes.
inline constexpr DemoRect kLogInButton{kGridLeft, 529, kGridRight, 565};
// The card: as much of it under the button as above the logo.
inline constexpr DemoRect kCard{232, 200, 792, kLogInButton.bottom + (kLogoTop - 200)};
// The edits inside their boxes, their text this far from the boxes' edges.
inline constexpr int kFieldInsetX = 8, kFieldInsetY = 4;
inline constexpr DemoRect inBox(const DemoRect& box)
{
    return {box.left + kFieldInsetX, box.top + kFieldInsetY, box.right - kFieldInsetX, box.bottom - kFieldInsetY};
}
inline constexpr DemoRect kUserNameField = inBox(kUserNameBox);
inline constexpr DemoRect kPasswordField = inBox(kPasswordBox);
// The texts' sizes and colours: the labels', the fields' and the status line's text alike.
inline constexpr int kFormPoints = 14;
inline constexpr unsigned kLabelColour = 0xDCDCE6;
inline constexpr unsigned kStatusColour = 0xF0F0F5;
// Where the checks look: the logo's disc, a field box and the card under them.
inline constexpr unsigned kLogoDiscColour = 0x2E7D5B;
inline constexpr unsigned kFieldColour = 0xF4F4F8;
inline constexpr unsigned kCardColour = 0x1E2A3A;

// Adds the component "LoginPanel" with its face, edits and dialog behaviour under the contents.
void addLoginPanel(TW::MGroup& contents);

// Stage pixels to the panel's own coordinates (its children are placed from its centre).
TW::FRect inLoginPanel(const DemoRect& r);

// A text of the form under the parent in its size, its left and top where the rectangle
// (the parent's coordinates) puts them whatever its words; null when refused.
TW::IVisualText* addGridText(TW::MGroup& parent, const char* name, const char* words, unsigned colour,
                             const TW::FRect& rect);

// The logo as the program's image file: a 32-bit image with alpha.
std::string logoImageFile();

} // namespace DemoData
