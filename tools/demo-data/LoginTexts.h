#pragma once
// The login scene's face: the logo, the title and the two field labels with
// their entry boxes, in the free middle of the stage (stage pixels from the top
// left). The logo is an image the tool draws itself and stores beside the scene.
#include <string>

namespace TW {
class MGroup;
} // namespace TW

namespace DemoData {

inline constexpr const char* kTitle = "Tarnwick";
inline constexpr const char* kUserNameLabel = "User name:";
inline constexpr const char* kPasswordLabel = "Password:";
// The logo's file in the store and its place on the stage.
inline constexpr const char* kLogoFile = "TarnwickLogo.cmp";
inline constexpr int kLogoSize = 96;
inline constexpr int kLogoLeft = 340, kLogoTop = 250;
// Where the checks look: the logo's disc, a field box and the card under them.
inline constexpr unsigned kLogoDiscColour = 0x2E7D5B;
inline constexpr unsigned kFieldColour = 0xF4F4F8;
inline constexpr unsigned kCardColour = 0x1E2A3A;

// Adds logo, title, labels and boxes to the groups "LoginPanel", "UserName" and
// "Password" under the contents (each made when missing).
void addLoginFace(TW::MGroup& contents);

// The logo as the program's image file: a 32-bit image with alpha.
std::string logoImageFile();

} // namespace DemoData
