/*
 * Prints a handler's sheets to a PDF file and draws the same sheets as an on-screen preview. The
 * printer holds the paper, orientation and margins in thousandths of an inch and creates its
 * device context on demand; the multipage print converts those figures to twips (1440 to the inch)
 * and works in them. Both paths attach if needed, let the handler prepare, set a twips mapping
 * whose origin is the top left margin corner, draw sheet by sheet and then call finish. After the
 * printer's paper or margins change, refresh or updatePaperSettings has to run before the
 * multipage print sees it.
 */
#include "graphics/Print.h"

#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/Assert.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace TW {

namespace {

// Process-wide, shared by all printers and prints; either may be empty.
PrintDialogHook g_dialogHook;
PrintMessageBox g_messageBox;

bool dialogAnswer(const char* dialog)
{
    // With no hook installed a dialog counts as accepted, so printing goes ahead unattended.
    return !g_dialogHook || g_dialogHook(dialog);
}

void showPrintError(const TWString& text)
{
    const TWString title("Tarnwick Print ERROR");
    TW_LOG(LogLevel::Error, "Print", "IMultipagePrint", "printDocument", title << ": " << text);
    if (g_messageBox)
        g_messageBox(title, text);
}

// The printer resolution the decorations' text sizes are taken at.
constexpr double kReferencePpi = 600;

// Multiplies in 64 bits before dividing, so the product of two 32-bit values cannot overflow; the
// quotient is truncated toward zero. A zero divisor gives 0.
std::int32_t mulDiv(std::int64_t a, std::int64_t b, std::int64_t c)
{
    return c == 0 ? 0 : static_cast<std::int32_t>(a * b / c);
}

} // namespace

// A relative file name is placed under dataFolder; an absolute one, or any name when dataFolder is
// empty, is used unchanged.
PrinterSettings printerSettingsFrom(AConfigFile& config, const TWString& dataFolder)
{
    PrinterSettings settings;
    const TWString file = config.getValue(TWString("Print"), "PrintFile", IVariant(TWString("Print.pdf"))).toString();
    const TWString paper = config.getValue(TWString("Print"), "PaperSize", IVariant(TWString("Letter"))).toString();
    // An empty configured value falls back to the default name too, which keeps path non-empty for
    // the front() test below.
    std::string path(file.empty() ? std::string("Print.pdf") : std::string(file));
    if (path.front() != '/' && !dataFolder.empty())
        path = std::string(dataFolder) + (dataFolder.back() == '/' ? "" : "/") + path;
    settings.printFile = path;
    // Reduced to exactly two spellings because deviceMetrics compares with "A4" case-sensitively;
    // "a4" is accepted here, and any other paper becomes Letter.
    settings.paperSize = paper.compareNoCase("A4") == 0 ? "A4" : "Letter";
    return settings;
}

// Hands back the previous hook, so a caller can install one temporarily and restore it afterwards.
PrintDialogHook setPrintDialogHook(PrintDialogHook hook)
{
    return std::exchange(g_dialogHook, std::move(hook));
}

PrintMessageBox setPrintMessageBox(PrintMessageBox box)
{
    return std::exchange(g_messageBox, std::move(box));
}

// ---- the printer

IPrinter::IPrinter(PrinterSettings settings) : m_settings(std::move(settings)) { }

IPrinter::~IPrinter()
{
    release();
}

PrintDeviceMetrics IPrinter::deviceMetrics() const
{
    PrintDeviceMetrics m;
    const bool a4 = m_settings.paperSize == "A4";
    // Paper sizes in 1/72 inch: Letter is 612 / 72 = 8.5 by 792 / 72 = 11 inches.
    std::int32_t w = a4 ? 595 : 612, h = a4 ? 842 : 792;
    if (m_landscape)
        std::swap(w, h);
    m.physicalWidth = w;
    m.physicalHeight = h;
    // The unprintable offset is taken off both sides, so the printable area sits centred on the
    // sheet.
    m.horzRes = w - 2 * m.physicalOffsetX;
    m.vertRes = h - 2 * m.physicalOffsetY;
    return m;
}

void IPrinter::attach()
{
    // The default printer, chosen without showing the dialog.
    m_hasDevice = true;
    m_pageFrom = m_pageTo = 0;
    m_settingsChanged = false;
    measurePaper(deviceMetrics());
}

bool IPrinter::showPrintDialog(std::uint32_t)
{
    if (!dialogAnswer("print"))
        return false;
    m_hasDevice = true;
    // Makes the next getDeviceContext discard the current context and build a new one.
    m_settingsChanged = true;
    return true;
}

bool IPrinter::showPageSetup(std::uint32_t)
{
    if (!dialogAnswer("pagesetup"))
        return false;
    m_settingsChanged = true;
    return true;
}

void IPrinter::SetLandscapeMode(bool landscape)
{
    // The PDF device always lists the orientation field.
    if (landscape)
        TW_LOG(LogLevel::Info, "RT", "IPrinter", "SetLandscapeMode", "o-->Printer SUPPORTS LANDSCAPE printing");
    else
        TW_LOG(LogLevel::Info, "RT", "IPrinter", "SetLandscapeMode", "o-->Printer does NOT support LANDSCAPE printing");
    m_landscape = landscape;
    // A PDF page takes its own size: the device context stays (a print under
    // way holds it) and turns from its next page on.
    if (m_dc)
        m_dc->setMetrics(deviceMetrics());
    // Measuring again also puts the margins back to the minimum, so margins chosen earlier have to
    // be set again after a change of orientation.
    if (m_hasDevice)
        measurePaper(deviceMetrics());
}

void IPrinter::setPageRange(std::int32_t from, std::int32_t to)
{
    m_pageFrom = from;
    m_pageTo = to;
    m_settingsChanged = true;
}

// The printer keeps ownership of the context. A pointer obtained earlier dangles once this is
// called after a settings change, or after release. Returns null without a device or a file name.
PrintDC* IPrinter::getDeviceContext()
{
    if (!m_hasDevice)
        return nullptr;
    if (m_settingsChanged) {
        m_dc.reset();
        m_settingsChanged = false;
    }
    if (!m_dc) {
        if (m_settings.printFile.empty())
            return nullptr;
        m_dc = std::make_unique<PrintDC>(m_settings.printFile, deviceMetrics());
        // Applies the orientation to the new context and measures the paper again, which is why
        // printDocument refreshes after asking for the context.
        SetLandscapeMode(m_landscape);
    }
    return m_dc.get();
}

// The output path serves as the device name; empty means no device is attached, which
// printDocument uses to choose its error text.
TWString IPrinter::getDeviceName() const
{
    return m_hasDevice ? TWString(m_settings.printFile) : TWString();
}

// Converts device pixels to thousandths of an inch: at 72 pixels per inch, 612 becomes 8500.
// Resolutions below 1 are raised to 1 so the division is defined.
void IPrinter::measurePaper(const PrintDeviceMetrics& m)
{
    const std::int32_t x = std::max(1, m.logPixelsX), y = std::max(1, m.logPixelsY);
    m_paperWidth = mulDiv(m.physicalWidth, 1000, x);
    m_paperHeight = mulDiv(m.physicalHeight, 1000, y);
    m_minMargins.left = mulDiv(m.physicalOffsetX, 1000, x);
    m_minMargins.top = mulDiv(m.physicalOffsetY, 1000, y);
    // The far margins are what remains of the paper after the printable extent and the near
    // margin, so they absorb the rounding of the other terms.
    m_minMargins.right = m_paperWidth - mulDiv(m.horzRes, 1000, x) - m_minMargins.left;
    m_minMargins.bottom = m_paperHeight - mulDiv(m.vertRes, 1000, y) - m_minMargins.top;
    m_margins = m_minMargins;
}

void IPrinter::release()
{
    m_dc.reset();
    m_hasDevice = false;
}

// ---- the job handler

bool IPrintJobHandler::startPage(PrintDC& dc)
{
    // A page that cannot start abandons the whole document; print then calls finish and reports
    // failure.
    if (dc.startPage())
        return true;
    dc.abortDoc();
    return false;
}

void IPrintJobHandler::drawSheet(IMultipagePrint&, PrintDC& dc, const PrintRect* clip, std::int32_t width,
                                 std::int32_t height, std::int32_t)
{
    // Default sheet content: a grid of one-inch squares, as 1440 twips make an inch.
    drawGrid(dc, clip, width, height, 1440);
}

bool IPrintJobHandler::endPage(PrintDC& dc)
{
    dc.endPage();
    return true;
}

// ---- the multipage print

IMultipagePrint::IMultipagePrint(std::unique_ptr<IPrintJobHandler> handler, PrinterSettings settings)
    : m_printer(std::move(settings)), m_handler(std::move(handler))
{
    TW_ASSERT(m_handler);
}

IMultipagePrint::~IMultipagePrint() = default;

void IMultipagePrint::attach()
{
    m_attached = true;
    m_printer.attach();
    // Has to follow the printer's attach, which clears the page range. It also marks the settings
    // changed.
    m_printer.setPageRange(1, m_handler->getSheetCount());
    if (m_handler->wantsLandscape(0))
        m_printer.SetLandscapeMode(true);
    // Zero means no zoom chosen yet. It must be replaced before refresh, whose setZoom would
    // otherwise see no change and skip the preview layout.
    if (m_zoom == 0)
        m_zoom = 100;
    refresh();
}

void IMultipagePrint::refresh()
{
    const std::int32_t keep = m_zoom;
    // Clearing the zoom defeats the early return in setZoom, so the preview is laid out again for
    // the new paper even though the percentage stays the same.
    m_zoom = 0;
    updatePaperSettings();
    setZoom(keep);
}

void IMultipagePrint::updatePaperSettings()
{
    const PrintRect paper = m_printer.getPaperSize();
    const PrintRect margins = m_printer.getMargins();
    const PrintRect minimum = m_printer.getMinMargins();
    // Thousandths of an inch to twips: 8500 becomes 12240.
    auto twips = [](std::int32_t v) { return mulDiv(v, 1440, 1000); };
    m_paperWidth = twips(paper.right);
    m_paperHeight = twips(paper.bottom);
    // The four margin fields are distances inward from their own edges, not the corners of a
    // rectangle.
    m_margins = {twips(margins.left), twips(margins.top), twips(margins.right), twips(margins.bottom)};
    // A zero left minimum leaves all four earlier minimum margins in place.
    if (minimum.left != 0)
        m_minMargins = {twips(minimum.left), twips(minimum.top), twips(minimum.right), twips(minimum.bottom)};
    TW_LOG(LogLevel::Debug, "", "Tarnwick", "updatePaperSettings",
           "\nszPaper=" << m_paperWidth << "," << m_paperHeight << "\nMinMargins=" << m_minMargins.left << ","
                        << m_minMargins.top << "," << m_minMargins.right << "," << m_minMargins.bottom << "\n");
}

void IMultipagePrint::setMargins(const PrintRect& margins)
{
    m_printer.setMargins(margins);
    // No new preview layout is needed, since the preview's size depends on the paper and not on
    // the margins.
    updatePaperSettings();
}

bool IMultipagePrint::setZoom(std::int32_t percent)
{
    if (percent == m_zoom)
        return false;
    m_zoom = percent;
    // Preview pixels per inch of paper at this zoom.
    m_previewScale = kScreenPixelsPerInch * m_zoom / 100;
    layoutPreview();
    return true;
}

// Sizes the preview with a 16 pixel gap around and between sheets. At scale 96 a 12240 twip wide
// sheet takes 816 pixels, so two columns need 2 * (816 + 16) + 16 = 1680.
void IMultipagePrint::layoutPreview()
{
    const std::int32_t n = m_handler->getSheetCount();
    const std::int32_t c = std::max(1, m_handler->getPreviewColumns());
    const std::int64_t s = m_previewScale;
    m_previewWidth = static_cast<std::int32_t>(c * (s * m_paperWidth / 1440 + 16) + 16);
    // Rounds the row count up: 5 sheets in 2 columns take (5 + 1) / 2 = 3 rows.
    m_previewHeight = static_cast<std::int32_t>((n + c - 1) / c * (s * m_paperHeight / 1440 + 16) + 16);
}

void IMultipagePrint::drawPreviewSheet(PrintDC& dc, std::int32_t column, std::int32_t row)
{
    const std::int64_t s = m_previewScale;
    // Maps a twip offset within a column to preview pixels. The columns' total is scaled before
    // dividing, so rounding does not add up from sheet to sheet. At scale 96 with 12240 twip
    // paper, column 1 starts at 816 + 16 + 16 = 848.
    auto x = [&](std::int64_t col, std::int64_t offset) {
        return static_cast<std::int32_t>((col * m_paperWidth + offset) * s / 1440 + 16 * col + 16);
    };
    auto y = [&](std::int64_t r, std::int64_t offset) {
        return static_cast<std::int32_t>((r * m_paperHeight + offset) * s / 1440 + 16 * r + 16);
    };
    // Painted from the outside in, as each fill covers part of the one before: the shadowed sheet,
    // the area within the minimum margins, then the area within the chosen margins. Taking 16 off
    // the next sheet's start gives this sheet's far edge.
    drawSheetBox(dc, x(column, 0), y(row, 0), x(column + 1, 0) - 16, y(row + 1, 0) - 16, 0x000000, 0xE0E0E0, true);
    drawSheetBox(dc, x(column, m_minMargins.left), y(row, m_minMargins.top),
                 x(column, m_paperWidth - m_minMargins.right), y(row, m_paperHeight - m_minMargins.bottom), 0xF0F0F0,
                 0xF0F0F0, false);
    drawSheetBox(dc, x(column, m_margins.left), y(row, m_margins.top), x(column, m_paperWidth - m_margins.right),
                 y(row, m_paperHeight - m_margins.bottom), 0xFFFFFF, 0xFFFFFF, false);
}

bool IMultipagePrint::drawPreview(PrintDC& dc, const PrintRect* clip)
{
    if (!m_attached)
        attach();
    // When prepare fails, finish is not called; print follows the same rule.
    if (!m_handler->prepare(*this))
        return false;
    const std::int32_t c = std::max(1, m_handler->getPreviewColumns());
    const std::int64_t s = m_previewScale;
    for (std::int32_t i = 0; i < m_handler->getSheetCount(); ++i) {
        // Sheets fill a row before starting the next: with 2 columns, sheet 3 lands in column 1,
        // row 1.
        const std::int32_t column = i % c, row = i / c;
        // The sheet boxes are in the caller's pixels while the handler draws in twips, so the
        // mapping is changed only after the boxes and undone before the next sheet.
        dc.save();
        drawPreviewSheet(dc, column, row);
        setPreviewMapping(dc, m_zoom, 1440);
        // Moves the origin to the sheet's margin corner, so the handler draws from 0,0 just as it
        // does in print.
        dc.offsetViewportOrigin(
            static_cast<std::int32_t>(s * (std::int64_t(column) * m_paperWidth + m_margins.left) / 1440 + 16 * column +
                                      16),
            static_cast<std::int32_t>(s * (std::int64_t(row) * m_paperHeight + m_margins.top) / 1440 + 16 * row + 16));
        m_handler->drawSheet(*this, dc, clip, m_paperWidth - m_margins.left - m_margins.right,
                             m_paperHeight - m_margins.top - m_margins.bottom, i);
        dc.restore();
    }
    m_handler->finish(*this);
    return true;
}

// Maps 1440 units to an inch, using the horizontal resolution for both axes. The origin is the
// margin less the minimum margin: at 72 pixels per inch, margins of 720 over a minimum of 360
// shift it by 18 pixels.
void IMultipagePrint::setPrintMapping(PrintDC& dc)
{
    const std::int32_t x = dc.metrics().logPixelsX;
    dc.setMapping(1440, 1440, x, x, mulDiv(x, m_margins.left - m_minMargins.left, 1440),
                  mulDiv(x, m_margins.top - m_minMargins.top, 1440));
}

// Returns true only if the document was started, all its pages began and endDoc succeeded. The
// handler's beginDocument runs before startDoc, so it is called even when the document then fails
// to start.
bool IMultipagePrint::print(PrintDC& dc, const TWString& documentName)
{
    if (!m_attached)
        attach();
    refresh();
    if (!m_handler->prepare(*this))
        return false;
    setPrintMapping(dc);
    m_handler->beginDocument();
    // Whatever prepare changed is put back on every way out, not only on success.
    if (!dc.startDoc(std::string(documentName))) {
        m_handler->finish(*this);
        return false;
    }
    for (std::int32_t i = 0; i < m_handler->getSheetCount(); ++i) {
        if (!m_handler->startPage(dc)) {
            m_handler->finish(*this);
            return false;
        }
        // Set again for each page, so a mapping changed while drawing one sheet does not carry
        // over to the next.
        setPrintMapping(dc);
        m_handler->drawSheet(*this, dc, nullptr, m_paperWidth - m_margins.left - m_margins.right,
                             m_paperHeight - m_margins.top - m_margins.bottom, i);
        m_handler->endPage(dc);
    }
    const bool written = dc.endDoc();
    m_handler->finish(*this);
    return written;
}

bool IMultipagePrint::showPrintDialog()
{
    if (!m_attached)
        attach();
    if (!m_printer.showPrintDialog(0x4 /* no selection */))
        return false;
    return printDocument();
}

bool IMultipagePrint::showPageSetup()
{
    if (!m_printer.showPageSetup(0x2 /* margins */))
        return false;
    refresh();
    return true;
}

bool IMultipagePrint::printDocument()
{
    if (!m_attached)
        attach();
    // Asked of the first sheet only, and before the context is fetched so that it starts with the
    // right page size. A sheet that does not want landscape leaves the current orientation alone.
    if (m_handler->wantsLandscape(0))
        m_printer.SetLandscapeMode(true);
    PrintDC* dc = m_printer.getDeviceContext();
    const TWString device = m_printer.getDeviceName();
    if (dc) {
        // Fetching the context may have remeasured the paper and reset the margins.
        refresh();
        if (print(*dc, m_handler->name()))
            return true;
        // The PDF device fails only when its file cannot be written.
        showPrintError(TWString("Unable to print to printer: ") + device);
        return false;
    }
    if (!device.empty())
        showPrintError(TWString("Unable to print to printer: ") + device);
    else
        showPrintError(TWString("Unable to print. Please select a DEFAULT printer and try again."));
    return false;
}

// Compares in device coordinates, so the sheet's corners go through the current mapping while clip
// is taken as already being in them. Merely touching counts as outside: a sheet ending at 816
// misses a clip starting at 816. A null clip excludes nothing.
bool sheetOutsideClip(const PrintDC& dc, const PrintRect* clip, std::int32_t width, std::int32_t height)
{
    if (!clip)
        return false;
    double l = 0, t = 0, r = width, b = height;
    dc.toDevice(l, t);
    dc.toDevice(r, b);
    return r <= clip->left || l >= clip->right || b <= clip->top || t >= clip->bottom;
}

// ---- decorations

void drawSheetBox(PrintDC& dc, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                  std::uint32_t frame, std::uint32_t fill, bool shadow)
{
    // Centres the one-pixel outline half a pixel outside the box: for left = 16 the line runs at
    // 15.5 and covers 15 to 16, leaving the interior whole.
    dc.rectangle(left - 1 + 0.5, top - 1 + 0.5, right + 1 - 0.5, bottom + 1 - 0.5, frame, 1, fill);
    if (shadow) {
        // The shadow is two strips 2 pixels thick, right and below, starting just beyond the
        // outline.
        dc.fillRect(right + 1, top + 1, right + 3, bottom + 3, 0x000000);
        dc.fillRect(left + 1, bottom + 1, right + 3, bottom + 3, 0x000000);
    }
}

void drawFrame(PrintDC& dc, const PrintRect& r, std::uint32_t colour, std::int32_t width)
{
    dc.polyline({double(r.left), double(r.top), double(r.right), double(r.top), double(r.right), double(r.bottom),
                 double(r.left), double(r.bottom), double(r.left), double(r.top)},
                colour, width);
}

// Uses the rectangle as two end points, from left,top to right,bottom, not as a box.
void drawDashedLine(PrintDC& dc, const PrintRect& line, std::uint32_t colour, std::int32_t width)
{
    dc.polyline({double(line.left), double(line.top), double(line.right), double(line.bottom)}, colour, width, true);
}

void drawGrid(PrintDC& dc, const PrintRect* clip, std::int32_t width, std::int32_t height, std::int32_t cell)
{
    // A cell size of zero or less would keep the loops below from advancing.
    if (cell <= 0 || sheetOutsideClip(dc, clip, width, height))
        return;
    // Draws whole cells only: a width of 10000 with cells of 1440 holds 6, leaving 1360 blank at
    // the right.
    for (std::int32_t y = 0; y + cell <= height; y += cell)
        for (std::int32_t x = 0; x + cell <= width; x += cell)
            dc.rectangle(x, y, x + cell, y + cell, 0x000000, 1, 0xFFFFFF);
}

void drawPageNumber(PrintDC& dc, std::int32_t page, const PrintRect& r)
{
    const std::string text = std::string(formatString(32, "Page %d", page));
    // About half a character per point: centred closely enough without measuring.
    const double height = 200;
    // Steps back half the estimated width from the middle: "Page 12" has 7 characters, so it
    // starts 200 * 0.25 * 7 = 350 units to the left.
    dc.text((r.left + r.right) / 2.0 - height * 0.25 * text.size(), r.bottom, text, height, 0, false);
}

void drawFooter(PrintDC& dc, const PrintRect& r)
{
    // Sized as 20 device pixels per 1/72 inch of a 600 ppi printer would make it,
    // whatever the device: on a 72 ppi one that rule gives unreadable text.
    dc.text(r.left, r.bottom, "Printed with Tarnwick", 20.0 * kReferencePpi / 72, 0, false);
}

void drawStapleText(PrintDC& dc, std::int32_t x, std::int32_t y)
{
    // The same 600 ppi rule as the footer, giving a height of 24 * 600 / 72 = 200 units.
    dc.text(x, y, "Please staple along this edge", 24.0 * kReferencePpi / 72, 900, true);
}

// Spreads marks 432 units long evenly from top to top + height and returns the distance between
// their starts. The text starts 108 units before the second mark.
std::int32_t drawStapleMarks(PrintDC& dc, std::int32_t x, std::int32_t top, std::int32_t height, std::int32_t count)
{
    // At least two marks, which also keeps count - 1 from being a zero divisor.
    count = std::max(count, 2);
    // The equal gap plus one mark length: height 15840 with 3 marks gives (15840 - 1296) / 2 + 432
    // = 7704, so the last mark ends at 2 * 7704 + 432 = 15840.
    const std::int32_t step = (height - count * 432) / (count - 1) + 432;
    for (std::int32_t i = 0; i < count; ++i) {
        const double y = top + double(i) * step;
        dc.polyline({double(x), y, double(x), y + 432}, 0x000000, 24);
    }
    drawStapleText(dc, x, top + step - 108);
    return step;
}

void setPreviewMapping(PrintDC& dc, std::int32_t zoom, std::int32_t unitsPerInch)
{
    const std::int64_t d = IMultipagePrint::kScreenPixelsPerInch;
    const std::int64_t a = 100 * std::int64_t(unitsPerInch), b = zoom * d;
    // Reducing the ratio keeps the extents small without changing the scale: 1440 units at 100
    // percent on a 96 pixel inch is 144000 to 9600, or 15 to 1.
    const std::int64_t g = std::gcd(a, b);
    if (g == 0)
        return;
    // Reads where the current origin falls before setMapping replaces it, so an offset already set
    // by the caller is kept, cut to whole pixels.
    double ox = 0, oy = 0;
    dc.toDevice(ox, oy);
    dc.setMapping(static_cast<std::int32_t>(a / g), static_cast<std::int32_t>(a / g), static_cast<std::int32_t>(b / g),
                  static_cast<std::int32_t>(b / g), static_cast<std::int32_t>(ox), static_cast<std::int32_t>(oy));
}

} // namespace TW
