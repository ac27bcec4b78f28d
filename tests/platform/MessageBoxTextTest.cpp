// The program's own message box with texts that are not all UTF-8 (a file name, a
// log line, a server's answer): the bytes that are not characters show as U+FFFD and
// the rest of the box is drawn, text and buttons alike.
#include "platform/MessageBoxWindow.h"
#include "platform/TextLines.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace TW::Platform;

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(MessageBoxText, BytesThatAreNoCharacterBecomeReplacements)
{
    const std::string r = kReplacement;
    const struct {
        const char* what;
        std::string in;
        std::string out;
    } rows[] = {
        {"plain and accented text", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a Latin-1 byte", "caf\xE9!", "caf" + r + "!"},
        {"a stray continuation byte", "a\x80z", "a" + r + "z"},
        {"a sequence cut by the end", "end\xE2\x82", "end" + r + r},
        {"a lead byte followed by a letter", "\xC3x", r + "x"},
        {"an overlong slash", "\xC0\xAF", r + r},
        {"an overlong three-byte form", "\xE0\x80\xAF", r + r + r},
        {"a surrogate", "\xED\xA0\x80", r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"bytes no character starts with", "\xF5\xFF\xFE", r + r + r},
        {"nothing", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(validUtf8(row.in), row.out);
    }
}

// Pixels of a rectangle of the image whose channels all lie within the range.
int pixelsIn(cairo_surface_t* image, int left, int top, int right, int bottom, int low, int high)
{
    cairo_surface_flush(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const unsigned char* p = data + y * stride + x * 4;
            bool inside = true;
            for (int c = 0; c < 3; ++c)
                inside = inside && p[c] >= low && p[c] <= high;
            n += inside;
        }
    return n;
}

TEST(MessageBoxText, OneStrayByteLeavesTheWholeBoxDrawn)
{
    const struct {
        const char* what;
        std::string caption;
        std::string text;
    } rows[] = {
        {"valid texts", "Tarnwick - Error", "The store could not be read."},
        {"in the caption", "Tarnwick - Error \xFF", "The store could not be read."},
        {"in the text", "Tarnwick - Error", "The store caf\xE9/cache could not be read."},
        {"in both, cut at the end", "\x80Tarnwick", "The store could not be read.\xE2\x82"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const MessageBoxLayout box = layoutMessageBox(row.caption, row.text, 2);
        // What the box shows is UTF-8, with a replacement where the byte was.
        EXPECT_EQ(validUtf8(box.caption), box.caption);
        std::string shown;
        for (const std::string& line : box.lines) {
            EXPECT_EQ(validUtf8(line), line);
            shown += line;
        }
        EXPECT_EQ(box.caption.find(kReplacement) != std::string::npos, validUtf8(row.caption) != row.caption);
        EXPECT_EQ(shown.find(kReplacement) != std::string::npos, validUtf8(row.text) != row.text);

        const std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> image(
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.width, box.height), &cairo_surface_destroy);
        drawMessageBox(image.get(), box, 2);
        // White letters on the title strip, dark letters of the text, and each button's
        // dark label inside its light face.
        EXPECT_GT(pixelsIn(image.get(), 8, 0, box.width - 8, box.titleHeight, 230, 255), 40) << "caption";
        EXPECT_GT(pixelsIn(image.get(), box.textLeft, box.textTop, box.width,
                           box.textTop + static_cast<int>(box.lines.size()) * box.lineHeight, 0, 90),
                  60)
            << "text";
        ASSERT_EQ(box.buttons.size(), 2u);
        for (const MessageBoxLayout::Button& b : box.buttons) {
            SCOPED_TRACE(b.label);
            EXPECT_GT(pixelsIn(image.get(), b.left + 3, b.top + 3, b.left + b.width - 3, b.top + b.height - 3, 0, 90),
                      15);
            EXPECT_GT(pixelsIn(image.get(), b.left + 3, b.top + 3, b.left + b.width - 3, b.top + b.height - 3, 240,
                               255),
                      200);
        }
    }
}

} // namespace
