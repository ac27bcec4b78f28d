#include "LoginTexts.h"

#include "foundation/MemStorage.h"
#include "graphics/TWImage.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/PropertyRecords.h"
#include "ui/UIDialogBehaviors.h"
#include "ui/UISingleLineEdit.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/IVisualImage.h"
#include "visuals/IVisualText.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace TW;

namespace DemoData {

namespace {

constexpr const char* kFace = "DejaVu Sans";

// The panel's centre in contents coordinates (the stage's middle is their origin):
// its children are placed around it.
constexpr float kPanelX = (kCard.left + kCard.right) / 2.0f - 512.0f;
constexpr float kPanelY = (kCard.top + kCard.bottom) / 2.0f - 384.0f;

// Stage pixels to the panel's own coordinates.
FRect inPanel(const DemoRect& r)
{
    return {r.left - 512.0f - kPanelX, r.top - 384.0f - kPanelY, r.right - 512.0f - kPanelX,
            r.bottom - 384.0f - kPanelY};
}

void box(MGroup& parent, const char* name, const FRect& rect, std::uint32_t fill, float radius)
{
    auto* s = new ISimpleShape2d(name);
    s->setRect(rect, true);
    s->setGeoType(GeoType::RoundedRect);
    s->setCornerRadius(radius);
    s->setPaint(IBrushAttributes(0xFF000000u | fill));
    s->setPen(IPenAttributes(0xFF8090B0u, 2, PenStyle::Solid));
    adoptChild(parent, s);
}

// A single-line edit over the field: dark text on the field colour, grey directions while empty.
void field(MGroup& panel, const char* name, const DemoRect& where, const char16_t* directions, bool password)
{
    auto* edit = new UISingleLineEdit(name);
    edit->setRect(inPanel(where), true);
    edit->setFontDesc(FontDesc(kFace, kFormPoints, 0, 0, 0.0f, 0));
    edit->setFontStyle(FontStyle(makeColour(32, 32, 40), 0xFF000000u | kFieldColour, false, 0, 0, 0));
    edit->setEditDirections(directions);
    edit->setAsPassword(password);
    adoptChild(panel, edit);
}

} // namespace

FRect inLoginPanel(const DemoRect& r)
{
    return inPanel(r);
}

IVisualText* addGridText(MGroup& parent, const char* name, const char* words, unsigned colour, const FRect& rect)
{
    auto* text = addDemoText(parent, name, words, kFormPoints, colour, rect);
    if (text) {
        // Its left and top stay where the grid puts them, whatever its words.
        text->setLockPosition(3);
        text->setRect(rect, false);
    }
    return text;
}

void addLoginPanel(MGroup& contents)
{
    auto* panel = new UIScreenComponent("LoginPanel");
    // Sized by its card, not by its children; it takes no hits of its own.
    panel->clearSizeMode();
    panel->setBoxPick(false);
    panel->setRect(FRect{kCard.left - 512.0f, kCard.top - 384.0f, kCard.right - 512.0f, kCard.bottom - 384.0f}, true);
    if (!adoptChild(contents, panel))
        return;
    // A dark card under the face, so that its light texts read on any background.
    box(*panel, "Card", inPanel(kCard), kCardColour, 14.0f);
    auto* logo = new IVisualImage("Logo");
    logo->setImageFile(FileRef(kLogoFile, 1));
    logo->setRect(inPanel({kLogoLeft, kLogoTop, kLogoLeft + kLogoSize, kLogoTop + kLogoSize}), true);
    adoptChild(*panel, logo);
    addDemoText(*panel, "Title", kTitle, 40, 0xFFFFFF, inPanel(kTitleRect));
    addGridText(*panel, "UserNameLabel", kUserNameLabel, kLabelColour, inPanel(kUserNameLabelRect));
    addGridText(*panel, "PasswordLabel", kPasswordLabel, kLabelColour, inPanel(kPasswordLabelRect));
    box(*panel, "UserNameBox", inPanel(kUserNameBox), kFieldColour, 6.0f);
    box(*panel, "PasswordBox", inPanel(kPasswordBox), kFieldColour, 6.0f);
    field(*panel, "UserName", kUserNameField, kUserNameDirections, false);
    field(*panel, "Password", kPasswordField, kPasswordDirections, true);
    // Tab and Shift+Tab between the edits; the first has the focus when the scene starts.
    adoptChild(*panel, new UIDialogBehavior());
}

std::string logoImageFile()
{
    // A green disc in a gold ring with a white "T", on a transparent square.
    const int n = kLogoSize;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, n, n);
    cairo_t* cr = cairo_create(surface);
    const double c = n / 2.0;
    cairo_arc(cr, c, c, c - 2, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0xE0 / 255.0, 0xB0 / 255.0, 0x30 / 255.0);
    cairo_fill(cr);
    cairo_arc(cr, c, c, c - 10, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, ((kLogoDiscColour >> 16) & 0xFF) / 255.0, ((kLogoDiscColour >> 8) & 0xFF) / 255.0,
                         (kLogoDiscColour & 0xFF) / 255.0);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, c - 26, c - 30, 52, 12); // the bar of the T
    cairo_rectangle(cr, c - 6, c - 30, 12, 50);  // its stem, clear of the middle's left
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    // The image file: signature, versions, size, offset, 32 bits, not coded,
    // then the pixels as 32-bit words (blue, green, red, alpha), not premultiplied.
    MemStorage out(true);
    out.writeUInt32BE(TWImage::kSignature);
    out.writeUInt32BE(TWImage::kModeCodingVersion);
    out.writeUInt32BE(1);
    out.writeCompactUInt(static_cast<std::uint32_t>(n));
    out.writeCompactUInt(static_cast<std::uint32_t>(n));
    out.writeCompactInt(0);
    out.writeCompactInt(0);
    out.writeByte(32);
    out.writeByte(0);
    out.writeCompactUInt(static_cast<std::uint32_t>(4 * n * n));
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            std::uint32_t p;
            std::memcpy(&p, data + y * stride + 4 * x, 4);
            const std::uint32_t a = p >> 24;
            const auto un = [&](int shift) {
                const std::uint32_t v = (p >> shift) & 0xFF;
                return a == 0 ? 0u : std::min(255u, (v * 255 + a / 2) / a);
            };
            const char bgra[4] = {static_cast<char>(un(0)), static_cast<char>(un(8)), static_cast<char>(un(16)),
                                  static_cast<char>(a)};
            out.write(bgra, 4);
        }
    cairo_surface_destroy(surface);
    return out.buffer();
}

} // namespace DemoData
