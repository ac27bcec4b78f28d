// Colours as text, as hue/saturation/lightness, and as old files stored them.
#include "foundation/MemStorage.h"
#include "scenegraph/FontTables.h"
#include "support/Python.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {
using namespace TW;

// Red is read straight from the start of the text, sign included; for the later numbers the reader
// skips ahead to a digit, so a minus before them is lost. "-5" therefore gives red -5 modulo 256 =
// 251 and then green 5 from the same digit, while "999;-5" gives red 999 - 768 = 231 and green 5.
TEST(ColourText, TheScannerReadsNumberByNumber)
{
    // Red, green and blue come out as 0 when the text has no number for them, and alpha as 255. In
    // "x12y34z" red is read at the x and gives 0, so 12 lands in green.
    struct Case {
        const char* text;
        Colour colour;
    } cases[] = {
        {"1,2,3", makeColour(1, 2, 3, 255)},
        {"1, 2, 3, 4", makeColour(1, 2, 3, 4)},
        {"255,0,0,255", makeColour(255, 0, 0, 255)},
        {"999;-5", makeColour(231, 5, 0, 255)},
        {"-5", makeColour(251, 5, 0, 255)},
        {"", makeColour(0, 0, 0, 255)},
        {"abc", makeColour(0, 0, 0, 255)},
        // The reader steps past the digits at its position: white space before
        // the first number makes red and green the same number.
        {"  7 8 9 10 11", makeColour(7, 7, 8, 9)},
        {"1,2,3,", makeColour(1, 2, 3, 255)},
        {"1,2,3,-4", makeColour(1, 2, 3, 4)},
        {"256,257,258,259", makeColour(0, 1, 2, 3)},
        // Beyond the int range: held at its limits as the C conversion does, then modulo 256.
        {"99999999999999999999,-99999999999999999999,3000000000", makeColour(255, 255, 255, 255)},
        {"2147483647,2147483648,4294967296", makeColour(255, 255, 255, 255)},
        {"x12y34z", makeColour(0, 12, 34, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(stringToColor(c.text), c.colour);
    }
    EXPECT_EQ(colorToString(makeColour(1, 2, 3, 128)), "1,2,3,128");
    EXPECT_EQ(colorToString(makeColour(255, 0, 0)), "255,0,0,255");
    // The literal is in two pieces because \0 directly followed by 5 would be one octal escape.
    // The length of 3 keeps the 5 inside the view, so the result shows that reading ends at the
    // zero byte.
    EXPECT_EQ(stringToColor(std::string_view("9\0"
                                             "5",
                                             3)),
              makeColour(9, 0, 0, 255));
}

TEST(ColourText, HueSaturationAndLightnessAgreeWithColorsys)
{
    const Colour colours[] = {makeColour(255, 0, 0),   makeColour(0, 255, 0),     makeColour(0, 0, 255),
                              makeColour(255, 255, 0), makeColour(12, 200, 90),   makeColour(250, 250, 10),
                              makeColour(128, 64, 64), makeColour(200, 200, 201), makeColour(10, 20, 30),
                              makeColour(99, 99, 99),  makeColour(255, 255, 255), makeColour(1, 0, 0)};
    std::string args;
    for (Colour c : colours)
        args += std::to_string(colourRed(c)) + "," + std::to_string(colourGreen(c)) + "," +
            std::to_string(colourBlue(c)) + " ";
    // rgb_to_hls works in 0 to 1 and returns lightness before saturation. The script scales the
    // hue to degrees and prints saturation second, the order in which the loop below reads each
    // line.
    const std::string out = TWTest::runPython(R"(
import colorsys, sys
for text in sys.argv[1].split():
    r, g, b = (int(v) / 255.0 for v in text.split(","))
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    print(h * 360.0, s, l)
)",
                                              {args});
    std::istringstream lines(out);
    for (Colour c : colours) {
        SCOPED_TRACE(colorToString(c).c_str());
        // Starting from zeros makes missing output fail: pure red, the first colour, needs
        // saturation 1 and lightness 0.5.
        double h = 0, s = 0, l = 0;
        lines >> h >> s >> l;
        const ColorHSL hsl = rgbToHsl(c);
        EXPECT_NEAR(hsl.hue, h, 1e-3);
        EXPECT_NEAR(hsl.saturation, s, 1e-5);
        EXPECT_NEAR(hsl.lightness, l, 1e-5);
        // Back to red, green and blue, each within one step of truncation.
        const Colour back = hslToRgb(hsl, 77);
        EXPECT_NEAR(colourRed(back), colourRed(c), 1);
        EXPECT_NEAR(colourGreen(back), colourGreen(c), 1);
        EXPECT_NEAR(colourBlue(back), colourBlue(c), 1);
        EXPECT_EQ(colourAlpha(back), 77);
    }
}

TEST(ColourText, TheTieRulesTruncationAndTheSettersThatKeepAlpha)
{
    // Red counts as the largest on a tie with green: hue 60 either way.
    EXPECT_FLOAT_EQ(getHue(makeColour(255, 255, 0)), 60.0f);
    // Green and blue tied above red: green's formula, 180.
    EXPECT_FLOAT_EQ(getHue(makeColour(0, 255, 255)), 180.0f);
    EXPECT_FLOAT_EQ(getHue(makeColour(255, 0, 255)), 300.0f);
    // Full saturation at lightness 0.25 gives red 2 x 0.25 x 255 = 127.5, which is cut to 127 and
    // not rounded.
    EXPECT_EQ(setLightness(makeColour(255, 0, 0, 9), 0.25f), makeColour(127, 0, 0, 9));
    const Colour half = makeColour(200, 100, 50, 128);
    for (Colour c : {setHue(half, 200.0f), setSaturation(half, 0.1f), setLightness(half, 0.9f)})
        EXPECT_EQ(colourAlpha(c), 128);
    // Without saturation each channel becomes the lightness, the middle of the largest and
    // smallest: (200 + 50) / 2 = 125.
    EXPECT_EQ(setSaturation(makeColour(200, 100, 50), 0.0f), makeColour(125, 125, 125));
    // Values beyond their ranges stay inside a byte.
    EXPECT_EQ(hslToRgb({255.0f, 0.0f, 0.0f, 7.0f}, 255), makeColour(255, 255, 255));
    // A hue of 840 degrees wraps round twice to 120, pure green.
    EXPECT_EQ(hslToRgb({255.0f, 720.0f + 120.0f, 1.0f, 0.5f}, 255), makeColour(0, 255, 0));
    EXPECT_EQ(colourAlpha(hslToRgb({255.0f, std::nanf(""), 1.0f, 0.5f}, 3)), 3);
}

TEST(ColourText, StoredColoursOfOldFiles)
{
    // Up to 0x90009 red and blue are swapped and the top byte is translated: 0 becomes 0xFF and 1
    // becomes 0. From 0x9000A to 0x9000F only the swap remains, and at 0x90010 the value is taken
    // as stored.
    struct Case {
        std::uint32_t stored, version, colour;
    } cases[] = {
        {0x00FF0000u, 0x90009, 0xFF0000FFu}, {0x00FF0000u, 0x9000A, 0x000000FFu}, {0x00FF0000u, 0x90010, 0x00FF0000u},
        {0x80112233u, 0x9000F, 0x80332211u}, {0x01112233u, 0x90009, 0x00332211u}, {0x00112233u, 0, 0xFF332211u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        MemStorage out;
        out.writeCompactUInt(c.stored);
        MemStorage in(out.buffer(), false);
        EXPECT_EQ(readColor(in, c.version), c.colour);
    }
}

} // namespace
