/*
 * Draws print pages with Cairo, either into a PDF file or onto a context lent by the caller. A
 * printer runs startDoc, then startPage and endPage for each sheet, then endDoc, which completes
 * the file. The mapping in m_mapping is the source for both toDevice and Cairo's matrix, and
 * applyMatrix rebuilds that matrix from nothing after each change. The drawing methods take
 * logical coordinates and draw nothing while there is no context, as on a printer before startDoc.
 */
#include "graphics/PrintDevice.h"

#include <cairo-pdf.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace TW {

PrintDC::PrintDC(std::string path, const PrintDeviceMetrics& metrics)
    : m_path(std::move(path)), m_metrics(metrics), m_printer(true)
{
}

PrintDC::PrintDC(cairo_t* cr, const PrintDeviceMetrics& metrics) : m_metrics(metrics), m_cr(cr)
{
    // Paired with the restore in the destructor: applyMatrix replaces the caller's own matrix, and
    // the restore brings it back.
    cairo_save(m_cr);
}

PrintDC::~PrintDC()
{
    if (m_printer) {
        if (m_surface)
            abortDoc();
    } else if (m_cr) {
        cairo_restore(m_cr);
    }
}

bool PrintDC::startDoc(const std::string& title)
{
    if (!m_printer || m_surface)
        return false;
    // Cairo takes the size in points, so device pixels fit here at 72 per inch: 612 by 792 is 8.5
    // by 11 inches.
    cairo_surface_t* surface =
        cairo_pdf_surface_create(m_path.c_str(), m_metrics.physicalWidth, m_metrics.physicalHeight);
    // A failed create still returns a surface object, in an error state, which has to be
    // destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
    m_surface = surface;
    m_cr = cairo_create(m_surface);
    m_pages = 0;
    return true;
}

bool PrintDC::startPage()
{
    // The forced failure is tested last and cleared as it is read, so a call that fails anyway
    // does not use it up.
    if (!m_surface || m_inPage || std::exchange(m_failPageStart, false))
        return false;
    cairo_pdf_surface_set_size(m_surface, m_metrics.physicalWidth, m_metrics.physicalHeight);
    m_inPage = true;
    m_saved.clear();
    resetMapping();
    return true;
}

bool PrintDC::endPage()
{
    if (!m_inPage)
        return false;
    m_inPage = false;
    cairo_show_page(m_cr);
    ++m_pages;
    return true;
}

bool PrintDC::endDoc()
{
    if (!m_surface)
        return false;
    // Taken before the teardown, whose order matters: the context goes first, finishing writes the
    // file, and the status must be read while the surface exists.
    const bool empty = m_pages == 0;
    cairo_destroy(m_cr);
    m_cr = nullptr;
    cairo_surface_finish(m_surface);
    const bool ok = cairo_surface_status(m_surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(m_surface);
    m_surface = nullptr;
    // A document without sheets leaves no file behind.
    if (empty)
        std::remove(m_path.c_str());
    return ok;
}

void PrintDC::abortDoc()
{
    if (!m_surface)
        return;
    // A count of zero makes endDoc delete the file, even when whole sheets were already finished.
    m_pages = 0;
    m_inPage = false;
    endDoc();
}

void PrintDC::setMapping(std::int32_t windowX, std::int32_t windowY, std::int32_t viewportX, std::int32_t viewportY,
                         std::int32_t originX, std::int32_t originY)
{
    // A zero window extent would divide by zero in toDevice and applyMatrix, so the old mapping
    // stays. A window of 1440 on a viewport of 72 puts logical 720 at device pixel 36, plus the
    // origin.
    if (windowX == 0 || windowY == 0)
        return;
    m_mapping = {double(windowX), double(windowY), double(viewportX), double(viewportY), double(originX),
                 double(originY)};
    applyMatrix();
}

void PrintDC::offsetViewportOrigin(std::int32_t dx, std::int32_t dy)
{
    m_mapping.originX += dx;
    m_mapping.originY += dy;
    applyMatrix();
}

void PrintDC::resetMapping()
{
    m_mapping = Mapping{};
    applyMatrix();
}

void PrintDC::save()
{
    m_saved.push_back(m_mapping);
}

void PrintDC::restore()
{
    if (m_saved.empty())
        return;
    m_mapping = m_saved.back();
    m_saved.pop_back();
    applyMatrix();
}

void PrintDC::toDevice(double& x, double& y) const
{
    x = m_mapping.originX + x * m_mapping.viewportX / m_mapping.windowX;
    y = m_mapping.originY + y * m_mapping.viewportY / m_mapping.windowY;
}

void PrintDC::applyMatrix()
{
    if (!m_cr)
        return;
    // Cairo applies the last call to a point first: mapping scale, viewport origin, printable
    // offset, then points. With the default metrics device pixel 0 lands 18 points from the
    // sheet's edge.
    cairo_identity_matrix(m_cr);
    // Device pixels of a printer count from the printable area's corner; a PDF
    // page is 72 of them per inch from the sheet's corner.
    if (m_printer) {
        cairo_scale(m_cr, 72.0 / m_metrics.logPixelsX, 72.0 / m_metrics.logPixelsY);
        cairo_translate(m_cr, m_metrics.physicalOffsetX, m_metrics.physicalOffsetY);
    }
    cairo_translate(m_cr, m_mapping.originX, m_mapping.originY);
    cairo_scale(m_cr, m_mapping.viewportX / m_mapping.windowX, m_mapping.viewportY / m_mapping.windowY);
}

void PrintDC::setColour(cairo_t* cr, std::uint32_t colour)
{
    cairo_set_source_rgb(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0);
}

void PrintDC::rectangle(double left, double top, double right, double bottom, std::uint32_t pen, double penWidth,
                        std::uint32_t brush)
{
    if (!m_cr)
        return;
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, left, top, right - left, bottom - top);
    setColour(m_cr, brush);
    cairo_fill_preserve(m_cr);
    // A width of 0 or 1 is one device pixel whatever the mapping.
    double w = penWidth, unused = 0;
    // The inverse matrix turns one pixel into logical units, for example 20 when 1440 units map
    // onto 72 pixels.
    if (w <= 1) {
        w = 1;
        cairo_device_to_user_distance(m_cr, &w, &unused);
    }
    cairo_set_line_width(m_cr, w);
    setColour(m_cr, pen);
    cairo_stroke(m_cr);
}

void PrintDC::fillRect(double left, double top, double right, double bottom, std::uint32_t colour)
{
    if (!m_cr)
        return;
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, left, top, right - left, bottom - top);
    setColour(m_cr, colour);
    cairo_fill(m_cr);
}

void PrintDC::polyline(const std::vector<double>& xy, std::uint32_t colour, double width, bool dashed)
{
    if (!m_cr || xy.size() < 4)
        return;
    cairo_new_path(m_cr);
    cairo_move_to(m_cr, xy[0], xy[1]);
    // An odd value at the end, an x without its y, is left out.
    for (std::size_t i = 2; i + 1 < xy.size(); i += 2)
        cairo_line_to(m_cr, xy[i], xy[i + 1]);
    setColour(m_cr, colour);
    cairo_set_line_width(m_cr, width > 0 ? width : 1);
    if (dashed) {
        const double dash[] = {width * 6, width * 3};
        cairo_set_dash(m_cr, dash, 2, 0);
    }
    cairo_stroke(m_cr);
    // The dash pattern stays in the context, so without this later outlines would be dashed too.
    cairo_set_dash(m_cr, nullptr, 0, 0);
}

void PrintDC::text(double x, double y, const std::string& utf8, double height, std::int32_t escapement, bool baseline)
{
    if (!m_cr)
        return;
    cairo_save(m_cr);
    cairo_select_font_face(m_cr, "Arial", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(m_cr, height);
    cairo_translate(m_cr, x, y);
    // Escapement turns counter-clockwise, y pointing down.
    cairo_rotate(m_cr, -escapement * 3.14159265358979323846 / 1800.0);
    cairo_font_extents_t extents;
    cairo_font_extents(m_cr, &extents);
    // Raising the baseline by the descent puts the bottom of the letters at y, measured across the
    // turned text.
    cairo_move_to(m_cr, 0, baseline ? 0 : -extents.descent);
    cairo_set_source_rgb(m_cr, 0, 0, 0);
    cairo_show_text(m_cr, utf8.c_str());
    cairo_restore(m_cr);
}

bool PrintDC::stretchDib(double dx, double dy, double dw, double dh, double sx, double sy, double sw, double sh,
                         const std::uint32_t* pixels, std::int32_t width, std::int32_t height, std::int32_t stride)
{
    // Negative sizes pass, as they mirror the image; a zero would divide by zero or leave the
    // pattern matrix without an inverse.
    if (!m_cr || !pixels || width <= 0 || height <= 0 || dw == 0 || dh == 0 || sw == 0 || sh == 0)
        return false;
    // A copy Cairo owns: the document may read it when the page is written.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return false;
    }
    cairo_surface_flush(image);
    unsigned char* out = cairo_image_surface_get_data(image);
    const int outStride = cairo_image_surface_get_stride(image);
    const auto* in = reinterpret_cast<const unsigned char*>(pixels);
    for (std::int32_t row = 0; row < height; ++row)
        std::memcpy(out + std::size_t(row) * outStride, in + std::size_t(row) * stride, std::size_t(width) * 4);
    cairo_surface_mark_dirty(image);
    cairo_save(m_cr);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
    // Pattern space is the source: destination point p maps to s + (p - d) * ss / ds.
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, sx, sy);
    // With dx 100, dw 200, sx 0 and sw 50, x 200 reads source column 25. With sx 50 and sw -50 the
    // columns run from 50 down to 0.
    cairo_matrix_scale(&m, sw / dw, sh / dh);
    cairo_matrix_translate(&m, -dx, -dy);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
    cairo_set_source(m_cr, pattern);
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, dx, dy, dw, dh);
    cairo_fill(m_cr);
    cairo_pattern_destroy(pattern);
    cairo_restore(m_cr);
    cairo_surface_destroy(image);
    return true;
}

} // namespace TW
