/*
 * Arranges the pages of a print job one, two or four to a sheet. prepare() fixes the page order
 * for the current layout, drawSheet() divides a sheet into cells and gives each a position in that
 * order, and drawPageInCell() turns the position into a page and draws it. prepare() has to run
 * again after a change of layout or page count, because drawing uses the stored order.
 */
#include "graphics/Print.h"

#include <algorithm>
#include <utility>

namespace TW {

NUpPrintHandler::NUpPrintHandler(TWString name, std::int32_t layout, std::uint32_t options)
    : IPrintJobHandler(std::move(name)), m_options(options)
{
    setLayout(layout);
}

std::int32_t NUpPrintHandler::getSheetCount()
{
    // A negative page count is treated as none. The division rounds up: 5 pages at 4 to a sheet
    // give (5 + 3) / 4 = 2 sheets.
    const std::int32_t pages = std::max(0, getPageCount());
    return (pages + m_pagesPerSheet - 1) / m_pagesPerSheet;
}

void NUpPrintHandler::setLayout(std::int32_t layout)
{
    // A layout outside 0 to 4 is stored but leaves the pages per sheet alone, and drawSheet() then
    // draws no pages for it.
    m_layout = layout;
    if (layout == 0)
        m_pagesPerSheet = 1;
    else if (layout == 1 || layout == 2)
        m_pagesPerSheet = 2;
    else if (layout == 3 || layout == 4)
        m_pagesPerSheet = 4;
}

bool NUpPrintHandler::prepare(IMultipagePrint& job)
{
    m_pageOrder = buildPageOrder();
    const bool landscape = m_layout == 2;
    // The paper settings are updated only when the orientation really changes.
    if (job.printer().landscape() != landscape) {
        job.printer().SetLandscapeMode(landscape);
        job.updatePaperSettings();
    }
    return true;
}

std::vector<std::int32_t> NUpPrintHandler::buildPageOrder()
{
    // Rounded up to full sheets, so each cell has an entry; those at or past the page count are
    // blanks.
    const std::int32_t n = getSheetCount() * m_pagesPerSheet;
    std::vector<std::int32_t> order(static_cast<std::size_t>(std::max(0, n)));
    // Pairs pages from the front with pages from the back: 8 cells give 0, 7, 1, 6, 2, 5, 3, 4.
    if (m_layout == 4) {
        for (std::int32_t i = 0; i + 1 < n; i += 2) {
            order[i] = i / 2;
            order[i + 1] = n - 1 - i / 2;
        }
        // The last page is the back cover, on the first sheet.
        const std::int32_t p = getPageCount();
        // With 6 pages in 8 cells, page 5 trades places with the blank 7, giving 0, 5, 1, 6, 2, 7,
        // 3, 4. Without blanks the last page is already at position 1.
        if (n > 1 && p != n) {
            const auto last = std::find(order.begin(), order.end(), p - 1);
            if (last != order.end())
                std::swap(*last, order[1]);
        }
    } else {
        for (std::int32_t i = 0; i < n; ++i)
            order[i] = i;
    }
    return order;
}

PrintRect NUpPrintHandler::drawPageInCell(PrintDC& dc, const PrintRect& cell, std::int32_t order, bool turned)
{
    if (order < 0 || static_cast<std::size_t>(order) >= m_pageOrder.size())
        return {};
    const std::int32_t index = m_pageOrder[order];
    if (index >= getPageCount())
        return {};
    const std::int32_t page = mapPage(index);
    if (page == -1)
        return {};
    std::int32_t pw = 0, ph = 0;
    getPageSize(page, pw, ph);
    std::int32_t x = cell.left, y = cell.top, w = cell.right - cell.left, h = cell.bottom - cell.top;
    std::int32_t sx = 0, sy = 0, sw = pw, sh = ph;
    const bool fit = (m_options & PrintOption::Fit) != 0;
    if (fit && pw > 0 && ph > 0 && w > 0 && h > 0) {
        // The larger ratio decides, so both sides fit and the shape is kept: 600 x 800 in a cell
        // of 300 x 500 gives r = 2 and 300 x 400.
        const float r = std::max(float(pw) / float(w), float(ph) / float(h));
        w = static_cast<std::int32_t>(float(pw) / r);
        h = static_cast<std::int32_t>(float(ph) / r);
        // A turned page starts from the cell's bottom edge, which is why centring below moves it
        // up instead of down.
        if (turned)
            y = cell.bottom - h;
    }
    // Starting at the far corner with negative extents reads the page backwards on both axes, a
    // half turn.
    if (turned) {
        sx = pw;
        sy = ph;
        sw = -pw;
        sh = -ph;
    }
    if (fit && (m_options & PrintOption::Centre)) {
        x += (cell.right - cell.left - w) / 2;
        y += (turned ? -1 : 1) * ((cell.bottom - cell.top - h) / 2);
    }
    drawPage(page, dc, x, y, w, h, sx, sy, sw, sh);
    if (m_options & PrintOption::Frame)
        drawFrame(dc, {x, y, x + w, y + h}, 0x000000, 40);
    // The number is the position in the document, before mapPage(), and its area reaches to the
    // cell's corner, not the page's.
    if (m_options & PrintOption::PageNumbers)
        drawPageNumber(dc, index, {x, y, cell.right, cell.bottom});
    // Position and size, not the edges that drawFrame() is given.
    return {x, y, w, h};
}

void NUpPrintHandler::drawSheet(IMultipagePrint& job, PrintDC& dc, const PrintRect* clip, std::int32_t width,
                                std::int32_t height, std::int32_t sheet)
{
    if (sheetOutsideClip(dc, clip, width, height))
        return;
    const std::int32_t h = height - ((m_options & PrintOption::Footer) ? 200 : 0);
    // Width 2100 with a gap of 100 gives cells of 1000, the second from 1100 to 2100.
    const std::int32_t cw = (width - m_gap) / 2, ch = (h - m_gap) / 2;
    const bool turned = m_layout == 4;
    // The sheet's first position in the page order.
    const std::int32_t k = m_pagesPerSheet * sheet;
    switch (m_layout) {
    case 0:
        drawPageInCell(dc, {0, 0, width, h}, k, false);
        break;
    case 1:
    case 2:
        drawPageInCell(dc, {0, 0, cw, h}, k, false);
        if (m_layout == 2 && (m_options & PrintOption::FoldLine))
            drawDashedLine(dc, {width / 2, 0, width / 2, height}, 0x000000, 3);
        drawPageInCell(dc, {m_gap + cw, 0, m_gap + 2 * cw, h}, k + 1, false);
        break;
    case 3:
    case 4:
        // In layout 4 the upper two pages stand upside down and the lower two upright.
        drawPageInCell(dc, {0, 0, cw, ch}, k, turned);
        drawPageInCell(dc, {m_gap + cw, 0, m_gap + 2 * cw, ch}, k + 1, turned);
        drawPageInCell(dc, {0, m_gap + ch, cw, m_gap + 2 * ch}, k + 2, false);
        drawPageInCell(dc, {m_gap + cw, m_gap + ch, m_gap + 2 * cw, m_gap + 2 * ch}, k + 3, false);
        break;
    default:
        break;
    }
    if (m_options & PrintOption::Footer)
        drawFooter(dc, {0, 0, width, h});
    if ((m_options & PrintOption::Staples) && sheet == 0) {
        // The marks lie left of the origin by half of what the left margin exceeds its minimum.
        const PrintRect margins = job.getMargins(), minimum = job.getMinMargins();
        drawStapleMarks(dc, -(margins.left - minimum.left) / 2, 360, height - 720, 3);
    }
}

// ---- services for the runtime's print manager

std::unique_ptr<IPrintJob> PdfPrintServices::createPrintJob(IPrintJobHandler* handler, std::int32_t zoomPercent)
{
    if (!handler)
        return nullptr;
    // The job owns the handler from here on, so the caller must not delete it.
    auto job = std::make_unique<IMultipagePrint>(std::unique_ptr<IPrintJobHandler>(handler), m_settings);
    job->attach();
    job->setZoom(zoomPercent);
    return job;
}

bool PdfPrintServices::pageSetupDialog()
{
    IPrinter printer(m_settings);
    printer.attach();
    return printer.showPageSetup(0);
}

bool PdfPrintServices::printDialog()
{
    IPrinter printer(m_settings);
    printer.attach();
    return printer.showPrintDialog(0);
}

} // namespace TW
