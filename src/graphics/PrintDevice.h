#pragma once
// A GDI-style device context for printing, drawn with Cairo: a printer whose
// document is a PDF file (72 device pixels per inch, an unprintable edge round
// the paper), or a preview onto any Cairo context. Logical coordinates go
// through an anisotropic mapping (window extent onto viewport extent, viewport
// origin in device pixels), saved and restored with the drawing state.
#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TW {

struct PrintDeviceMetrics {
    std::int32_t logPixelsX = 72;
    std::int32_t logPixelsY = 72;
    std::int32_t physicalWidth = 612; // device pixels, the whole sheet
    std::int32_t physicalHeight = 792;
    std::int32_t physicalOffsetX = 18; // the unprintable edge
    std::int32_t physicalOffsetY = 18;
    std::int32_t horzRes = 576; // the printable area
    std::int32_t vertRes = 756;
};

class PrintDC {
public:
    // A printer writing the PDF file at path (opened when the document starts).
    PrintDC(std::string path, const PrintDeviceMetrics& metrics);
    // Drawing onto a caller's context (a preview): no pages, no file.
    PrintDC(cairo_t* cr, const PrintDeviceMetrics& metrics);
    ~PrintDC();
    PrintDC(const PrintDC&) = delete;
    PrintDC& operator=(const PrintDC&) = delete;

    const PrintDeviceMetrics& metrics() const { return m_metrics; }
    // A new paper size or orientation, from the next page on.
    void setMetrics(const PrintDeviceMetrics& metrics) { m_metrics = metrics; }
    const std::string& path() const { return m_path; }
    bool canStretchDib() const { return m_canStretch; }
    void setCanStretchDib(bool on) { m_canStretch = on; }

    // Document and pages; false on failure (nothing written for a failed start).
    bool startDoc(const std::string& title);
    bool startPage();
    bool endPage();
    bool endDoc();
    void abortDoc();
    std::int32_t pagesWritten() const { return m_pages; }
    // Makes the next startPage fail (tests of the failure paths).
    void failNextPageStart() { m_failPageStart = true; }

    void setMapping(std::int32_t windowX, std::int32_t windowY, std::int32_t viewportX, std::int32_t viewportY,
                    std::int32_t originX, std::int32_t originY);
    void offsetViewportOrigin(std::int32_t dx, std::int32_t dy);
    void resetMapping();
    void save();
    void restore();
    // Where a logical point lands in device pixels.
    void toDevice(double& x, double& y) const;

    // GDI Rectangle: pen outline inside-centred on the edges, brush within.
    void rectangle(double left, double top, double right, double bottom, std::uint32_t pen, double penWidth,
                   std::uint32_t brush);
    // A solid area, no outline.
    void fillRect(double left, double top, double right, double bottom, std::uint32_t colour);
    void polyline(const std::vector<double>& xy, std::uint32_t colour, double width, bool dashed = false);
    // Text of height points (logical units), escapement in tenths of a degree;
    // baseline: y is the baseline, else the text's bottom.
    void text(double x, double y, const std::string& utf8, double height, std::int32_t escapement, bool baseline);
    // StretchDIBits: the source rectangle of an RGB image (0x00RRGGBB words, rows
    // of stride bytes) into the destination; a negative source size turns it.
    bool stretchDib(double dx, double dy, double dw, double dh, double sx, double sy, double sw, double sh,
                    const std::uint32_t* pixels, std::int32_t width, std::int32_t height, std::int32_t stride);

private:
    void applyMatrix();
    static void setColour(cairo_t* cr, std::uint32_t colour);

    struct Mapping {
        double windowX = 1, windowY = 1, viewportX = 1, viewportY = 1, originX = 0, originY = 0;
    };
    std::string m_path;
    PrintDeviceMetrics m_metrics;
    cairo_surface_t* m_surface = nullptr;
    cairo_t* m_cr = nullptr;
    bool m_ownsContext = false;
    bool m_printer = false;
    bool m_canStretch = true;
    bool m_failPageStart = false;
    bool m_inPage = false;
    std::int32_t m_pages = 0;
    Mapping m_mapping;
    std::vector<Mapping> m_saved;
};

} // namespace TW
