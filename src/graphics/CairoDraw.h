#pragma once
// What the renderers that draw with Cairo (Skia, GDI+, GDI, text) share: the
// coordinates Cairo can take, opacity on a colour word, a colour word as the
// source, and the oval path.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace TW::CairoDraw {

// Cairo keeps coordinates in 24.8 fixed point: beyond this they wrap.
inline constexpr double kMaxCoordinate = 1 << 22;

inline bool usable(double v)
{
    return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate;
}

// 0xAARRGGBB with its alpha scaled by an opacity of 0 to 255.
inline std::uint32_t withOpacity(std::uint32_t argb, std::int32_t opacity)
{
    const std::uint32_t alpha = ((argb >> 24) * static_cast<std::uint32_t>(std::clamp(opacity, 0, 255))) / 255;
    return (alpha << 24) | (argb & 0x00FFFFFFu);
}

// 0xAARRGGBB, not premultiplied.
inline void setSourceArgb(cairo_t* cr, std::uint32_t c)
{
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          (c >> 24) / 255.0);
}

// The ellipse inside the box as a closed sub-path; nothing for a box without area.
inline void ovalPath(cairo_t* cr, double left, double top, double right, double bottom)
{
    const double w = right - left, h = bottom - top;
    if (!(std::fabs(w) > 0) || !(std::fabs(h) > 0))
        return;
    cairo_new_sub_path(cr);
    cairo_save(cr);
    cairo_translate(cr, left + w / 2, top + h / 2);
    cairo_scale(cr, std::fabs(w) / 2, std::fabs(h) / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    cairo_close_path(cr);
}

} // namespace TW::CairoDraw
