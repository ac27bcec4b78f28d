#include "LoginTexts.h"

#include "foundation/MemStorage.h"
#include "graphics/TWImage.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/PropertyRecords.h"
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

// Stage pixels to contents coordinates (the stage's middle is the origin).
FRect onStage(float left, float top, float right, float bottom)
{
    return {left - 512.0f, top - 384.0f, right - 512.0f, bottom - 384.0f};
}

MGroup* childGroup(MGroup& parent, const char* name)
{
    if (ISceneGNode* found = parent.FindChild(1, NameAtomTable::intern(name)))
        return found->asGroup();
    auto* made = new MGroup(name);
    if (!parent.AddChild(made)) {
        delete made;
        return nullptr;
    }
    return made;
}

void text(MGroup& parent, const char* name, const char* words, std::int32_t points, Colour colour, const FRect& rect)
{
    auto* t = new IVisualText(name);
    t->setFontDescriptor(FontDesc(kFace, points, 0, 0, 0.0f, 0));
    t->setTextStyle(FontStyle(colour, 0, true, 0, 0, 0));
    t->setText(words);
    t->setRect(rect, true);
    if (!parent.AddChild(t))
        delete t;
}

void box(MGroup& parent, const char* name, const FRect& rect, std::uint32_t fill, float radius)
{
    auto* s = new ISimpleShape2d(name);
    s->setRect(rect, true);
    s->setGeoType(GeoType::RoundedRect);
    s->setCornerRadius(radius);
    s->setPaint(IBrushAttributes(0xFF000000u | fill));
    s->setPen(IPenAttributes(0xFF8090B0u, 2, PenStyle::Solid));
    if (!parent.AddChild(s))
        delete s;
}

} // namespace

void addLoginFace(MGroup& contents)
{
    MGroup* panel = childGroup(contents, "LoginPanel");
    if (!panel)
        return;
    // A dark card under the face, so that its light texts read on any background.
    box(*panel, "Card", onStage(322, 238, 716, 500), kCardColour, 14.0f);
    panel->MoveChildTo(panel->GetChild(panel->childCount() - 1), 0);
    auto* logo = new IVisualImage("Logo");
    logo->setImageFile(FileRef(kLogoFile, 1));
    logo->setRect(onStage(kLogoLeft, kLogoTop, kLogoLeft + kLogoSize, kLogoTop + kLogoSize), true);
    if (!panel->AddChild(logo))
        delete logo;
    text(*panel, "Title", kTitle, 40, makeColour(255, 255, 255), onStage(452, 270, 700, 330));
    if (MGroup* user = childGroup(*panel, "UserName")) {
        text(*user, "UserNameLabel", kUserNameLabel, 16, makeColour(220, 220, 230), onStage(340, 392, 468, 418));
        box(*user, "UserNameBox", onStage(470, 388, 690, 420), kFieldColour, 6.0f);
    }
    if (MGroup* password = childGroup(*panel, "Password")) {
        text(*password, "PasswordLabel", kPasswordLabel, 16, makeColour(220, 220, 230), onStage(340, 452, 468, 478));
        box(*password, "PasswordBox", onStage(470, 448, 690, 480), kFieldColour, 6.0f);
    }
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
