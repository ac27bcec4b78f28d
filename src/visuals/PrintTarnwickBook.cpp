/*
 * Prints a scene group's canvases through the N-up handler, turning a canvas into 32-bit pixels
 * just before it is stretched onto the printer. mapPage turns a page number into a child index,
 * the form in which getPageSize and drawPage take their page. prepare widens the job's margins and
 * keeps the old ones, and finish puts them back, so the two belong in a pair around the drawing.
 */
#include "visuals/PrintTarnwickBook.h"

#include "foundation/AppLog.h"
#include "graphics/ACanvas.h"
#include "graphics/PixelFormat.h"
#include "scenegraph/NodeClassDescription.h"
#include "visuals/ICanvasNode.h"

#include <algorithm>
#include <vector>

namespace TW {

namespace {

ICanvasNode* canvasChild(MGroup* group, std::int32_t index)
{
    ISceneGNode* child = group ? group->GetChild(index) : nullptr;
    // The class id is checked because static_cast checks nothing itself; a null group, a missing
    // child or another kind of node comes back as null.
    if (!child || child->GetClassID() != NodeClassId::ICanvasNode)
        return nullptr;
    return static_cast<ICanvasNode*>(child);
}

// The canvas's pixels as 0x00RRGGBB words, described by its format: 32 bits for
// formats 16 and 17, 24 for 8, 8 through the palette for 1. Empty for others.
std::vector<std::uint32_t> canvasRows(ACanvas& canvas, std::int32_t& width, std::int32_t& height)
{
    const std::int32_t format = canvas.pixelFormat();
    const std::int32_t bytes = format == PixelFormat::kPix32 || format == PixelFormat::kPix32Alpha ? 4
                               : format == PixelFormat::kPix24                                     ? 3
                               : format == PixelFormat::kPixPalette8                               ? 1
                                                                                                   : 0;
    height = canvas.height() < 0 ? -canvas.height() : canvas.height();
    if (bytes == 0 || canvas.rowBytes() <= 0 || height == 0)
        return {};
    // The width is the whole row in pixels, padding included: an 8-bit canvas with 8-byte rows
    // gives 8 even if fewer pixels show.
    width = canvas.rowBytes() / bytes;
    const std::uint32_t* palette = nullptr;
    std::size_t paletteSize = 0;
    // The palette is fetched before the lock, so a canvas without one returns with no lock left to
    // undo; the counted pointer keeps the colours alive during the loop.
    CountedPointer<IPalette> pal = canvas.getPalette();
    if (bytes == 1) {
        if (!pal)
            return {};
        palette = pal->colours();
        paletteSize = static_cast<std::size_t>(std::max(0, pal->count()));
    }
    const std::uint8_t* pixels = canvas.lockPixels();
    if (!pixels)
        return {};
    std::vector<std::uint32_t> out(std::size_t(width) * std::size_t(height));
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels + std::size_t(y) * std::size_t(canvas.rowBytes());
        std::uint32_t* to = out.data() + std::size_t(y) * std::size_t(width);
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row + std::size_t(x) * bytes;
            // Indexes past the end of a short palette become black instead of reading beyond it;
            // the mask clears the top byte.
            if (bytes == 1)
                to[x] = p[0] < paletteSize ? palette[p[0]] & 0xFFFFFFu : 0;
            else
                to[x] = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
        }
    }
    canvas.unlockPixels();
    return out;
}

} // namespace

IPrintTarnwickBook::IPrintTarnwickBook(MGroup* pages, TWString name)
    : NUpPrintHandler(std::move(name), 2, 0xF3), m_pages(pages)
{
    m_gap = 500;
}

std::int32_t IPrintTarnwickBook::getPageCount()
{
    return m_pages ? std::max(0, m_pages->childCount() - 1) : 0;
}

std::int32_t IPrintTarnwickBook::mapPage(std::int32_t index)
{
    // With five children, indexes 0 to 3 map to children 1 to 4, and 4 gives -1.
    return m_pages && index >= 0 && index < m_pages->childCount() - 1 ? index + 1 : -1;
}

void IPrintTarnwickBook::getPageSize(std::int32_t page, std::int32_t& width, std::int32_t& height)
{
    width = height = 0;
    if (ICanvasNode* canvas = canvasChild(m_pages, page)) {
        width = canvas->getWidth();
        height = canvas->getHeight();
    }
}

std::int32_t IPrintTarnwickBook::drawPage(std::int32_t page, PrintDC& dc, std::int32_t x, std::int32_t y,
                                          std::int32_t w, std::int32_t h, std::int32_t sx, std::int32_t sy,
                                          std::int32_t sw, std::int32_t sh)
{
    ICanvasNode* node = canvasChild(m_pages, page);
    ACanvas* canvas = node ? node->canvas() : nullptr;
    if (!canvas || !IPrinter::canStretchDib(dc))
        return 0;
    std::int32_t width = 0, height = 0;
    const std::vector<std::uint32_t> rows = canvasRows(*canvas, width, height);
    if (rows.empty())
        return 0;
    if (!dc.stretchDib(x, y, w, h, sx, sy, sw, sh, rows.data(), width, height, width * 4)) {
        TW_LOG(LogLevel::Info, "Print", "IPrintTarnwickBook", "stretchBlt", "Printer does NOT support StretchDIBits");
        return 0;
    }
    return h;
}

bool IPrintTarnwickBook::prepare(IMultipagePrint& job)
{
    NUpPrintHandler::prepare(job);
    m_bindingOffset = 300;
    // Saved only once until finish, so a second prepare starts from the original margins: a left
    // margin of 1000 becomes 1300 both times, not 1600.
    if (!m_marginsSaved) {
        m_savedMargins = job.getMargins();
        m_marginsSaved = true;
    }
    PrintRect wider = m_savedMargins;
    wider.left += m_bindingOffset;
    wider.right += m_bindingOffset;
    job.setMargins(wider);
    return true;
}

void IPrintTarnwickBook::finish(IMultipagePrint& job)
{
    if (!m_marginsSaved)
        return;
    job.setMargins(m_savedMargins);
    m_marginsSaved = false;
}

} // namespace TW
