/*
 * Checks the path from a page handler to paper: paper measurement, preview layout, page order,
 * placing pages in cells, clipping, PDF output and the dialogs. A job owns a handler, and the stub
 * handler reports pages of one fixed size and records each draw call, so placement can be compared
 * as numbers without looking at pixels. Measured paper reaches the job only through
 * updatePaperSettings, and a handler is prepared with a job before cells or sheets are drawn
 * directly. Printing tests write to files named by process, while the preview test reads colours
 * back from an image surface.
 */
#include "foundation/ScopedInstall.h"
#include "graphics/Print.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {
using namespace TW;

// Pages of a given size; remembers where each was drawn.
class SizedPages : public NUpPrintHandler {
public:
    SizedPages(std::int32_t pages, std::int32_t layout, std::uint32_t options, std::int32_t w = 400,
               std::int32_t h = 300)
        : NUpPrintHandler(TWString("Pages"), layout, options), m_pages(pages), m_w(w), m_h(h)
    {
    }
    std::int32_t getPageCount() override { return m_pages; }
    // An index past the last page gives -1, which leaves that cell empty; layouts rely on this
    // when the pages do not fill the last sheet.
    std::int32_t mapPage(std::int32_t index) override { return index < m_pages ? index : -1; }
    void getPageSize(std::int32_t, std::int32_t& w, std::int32_t& h) override
    {
        w = m_w;
        h = m_h;
    }
    // Draws nothing and records the target and source rectangles, so that a test can see scaling
    // and turning in the numbers.
    std::int32_t drawPage(std::int32_t page, PrintDC&, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                          std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh) override
    {
        drawn.push_back({page, x, y, w, h, sx, sy, sw, sh});
        return h;
    }
    struct Drawn {
        std::int32_t page, x, y, w, h, sx, sy, sw, sh;
    };
    std::vector<Drawn> drawn;

private:
    std::int32_t m_pages, m_w, m_h;
};

// A preview surface to draw on.
struct Surface {
    explicit Surface(int width = 64, int height = 64)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)), cr(cairo_create(surface))
    {
    }
    // The surface must be declared before the context: members are initialised in this order, and
    // the context is created from the surface.
    cairo_surface_t* surface;
    cairo_t* cr;
    ~Surface()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

// The process id in the name keeps test runs at the same time from writing to each other's files.
std::string tempPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string("printtest-") + std::to_string(::getpid()) + name))
        .string();
}

PrinterSettings printingTo(const std::string& path)
{
    PrinterSettings settings;
    settings.printFile = path;
    return settings;
}

TEST(PrintTest, LetterAt600PixelsPerInchMeasuresInThousandthsAndTwips)
{
    IMultipagePrint job(std::make_unique<SizedPages>(1, 0, 0));
    // At 600 pixels per inch, 5100 pixels are 8.5 inches: 8500 thousandths, or 12240 twips at 1440
    // per inch. The right margin is what remains, 5100 - 150 - 4800 = 150 pixels, the same quarter
    // inch as the left.
    PrintDeviceMetrics m{600, 600, 5100, 6600, 150, 150, 4800, 6300};
    job.printer().measurePaper(m);
    EXPECT_EQ(job.printer().getPaperSize(), (PrintRect{0, 0, 8500, 11000}));
    EXPECT_EQ(job.printer().getMinMargins(), (PrintRect{250, 250, 250, 250}));
    // The printer keeps thousandths of an inch and the job keeps twips; this call carries a new
    // measurement from one to the other.
    job.updatePaperSettings();
    EXPECT_EQ(job.paperWidth(), 12240);
    EXPECT_EQ(job.paperHeight(), 15840);
    EXPECT_EQ(job.minMargins(), (PrintRect{360, 360, 360, 360}));

    // A device reporting no unprintable left edge keeps the earlier minimum margins.
    m.physicalOffsetX = 0;
    job.printer().measurePaper(m);
    job.updatePaperSettings();
    EXPECT_EQ(job.minMargins(), (PrintRect{360, 360, 360, 360}));
}

TEST(PrintTest, PreviewLaysOutRowsOfColumns)
{
    // 5 sheets in 3 columns: 2 rows.
    IMultipagePrint job(std::make_unique<SizedPages>(5, 0, 0));
    job.attach();
    ASSERT_EQ(job.zoom(), 100);
    const std::int32_t s = job.previewScale();
    EXPECT_EQ(s, 96);
    // The scale is in pixels per inch, so a Letter sheet of 12240 twips is 816 pixels wide. A gap
    // of 16 follows each column and one more precedes the first: 3 * 832 + 16 = 2512.
    EXPECT_EQ(job.previewWidth(), 3 * (s * job.paperWidth() / 1440 + 16) + 16);
    EXPECT_EQ(job.previewHeight(), 2 * (s * job.paperHeight() / 1440 + 16) + 16);
    // Returns whether the zoom changed, so setting the current value gives false.
    EXPECT_FALSE(job.setZoom(100));
    EXPECT_TRUE(job.setZoom(50));
    EXPECT_EQ(job.previewScale(), 48);
    EXPECT_EQ(job.previewHeight(), 2 * (48 * job.paperHeight() / 1440 + 16) + 16);
}

TEST(PrintTest, PageOrdersByLayout)
{
    struct Case {
        std::int32_t pages, layout;
        std::int32_t sheets;
        std::vector<std::int32_t> order;
    };
    // Layout 4 puts four pages on a sheet, so 5 pages need 8 cells. Compared with the order for 8
    // pages, 4 and 7 have changed places: page 4 moves to the outside and the blank 7 goes inside.
    // Numbers past the last page are blanks.
    const Case cases[] = {
        {5, 4, 2, {0, 4, 1, 6, 2, 5, 3, 7}}, // the last page becomes the back cover
        {8, 4, 2, {0, 7, 1, 6, 2, 5, 3, 4}},
        {5, 2, 3, {0, 1, 2, 3, 4, 5}},
        {3, 0, 3, {0, 1, 2}},
        {0, 3, 0, {}},
    };
    for (const Case& c : cases) {
        SizedPages pages(c.pages, c.layout, 0);
        EXPECT_EQ(pages.getSheetCount(), c.sheets) << c.pages << " pages, layout " << c.layout;
        EXPECT_EQ(pages.buildPageOrder(), c.order) << c.pages << " pages, layout " << c.layout;
    }
    SizedPages pages(5, 1, 0);
    // A layout number that none of the cases above uses is kept as given and counted as two pages
    // per sheet.
    pages.setLayout(7);
    EXPECT_EQ(pages.getLayout(), 7);
    EXPECT_EQ(pages.pagesPerSheet(), 2);
    EXPECT_TRUE(pages.wantsLandscape(0) == false);
    pages.setLayout(2);
    EXPECT_TRUE(pages.wantsLandscape(0));
    EXPECT_FALSE(pages.wantsLandscape(1));
}

TEST(PrintTest, FitsTurnsAndCentresPagesInTheirCells)
{
    Surface s;
    PrintDC dc(s.cr, PrintDeviceMetrics{});
    IMultipagePrint job(std::make_unique<SizedPages>(8, 4, PrintOption::Fit | PrintOption::Centre));
    // The job owns the handler, and the cast holds because the job was built with this very type.
    auto& pages = static_cast<SizedPages&>(job.handler());
    // The cells below are filled from the page order, so preparation has to come first; in this
    // order, cell 1 holds page 7.
    ASSERT_TRUE(pages.prepare(job));

    // 400 x 300 into 1000 x 1000: 1000 x 750, 125 down.
    EXPECT_EQ(pages.drawPageInCell(dc, {0, 0, 1000, 1000}, 0, false), (PrintRect{0, 125, 1000, 750}));
    // Turned: the source runs backwards and the page sits 125 up from the bottom.
    EXPECT_EQ(pages.drawPageInCell(dc, {0, 0, 1000, 1000}, 1, true), (PrintRect{0, 125, 1000, 750}));
    ASSERT_EQ(pages.drawn.size(), 2u);
    EXPECT_EQ(pages.drawn[1].page, 7);
    // The source starts at its far corner and has negative extents, which turns the page by 180
    // degrees without changing the target rectangle.
    EXPECT_EQ(pages.drawn[1].sx, 400);
    EXPECT_EQ(pages.drawn[1].sy, 300);
    EXPECT_EQ(pages.drawn[1].sw, -400);
    EXPECT_EQ(pages.drawn[1].sh, -300);

    // Unfitted pages fill the cell; cells past the last page stay empty.
    SizedPages plain(3, 3, 0);
    plain.prepare(job);
    EXPECT_EQ(plain.drawPageInCell(dc, {10, 20, 510, 420}, 2, false), (PrintRect{10, 20, 500, 400}));
    // Cell 3 maps to no page, so the result is empty and the handler's draw method is not called.
    EXPECT_EQ(plain.drawPageInCell(dc, {10, 20, 510, 420}, 3, false), PrintRect{});
    EXPECT_EQ(plain.drawn.size(), 1u);
}

TEST(PrintTest, StapleMarksAreSpreadOverTheHeight)
{
    Surface s;
    PrintDC dc(s.cr, PrintDeviceMetrics{});
    // Returns the distance from one mark to the next. Three marks of 432 leave 704 of the height,
    // shared by two gaps: 352 + 432 = 784.
    EXPECT_EQ(drawStapleMarks(dc, 0, 0, 2000, 3), 784);
    EXPECT_EQ(drawStapleMarks(dc, 0, 0, 2000, 1), 1568); // at least two marks: (2000 - 864) + 432
}

TEST(PrintTest, SheetsOutsideThePreviewClipAreSkipped)
{
    Surface s;
    PrintDC dc(s.cr, PrintDeviceMetrics{});
    dc.setMapping(2, 2, 1, 1, 10, 20); // the 200 x 100 sheet covers (10, 20)-(110, 70)
    // Right and bottom edges are exclusive. A clip ending at (11, 21) still shares one pixel with
    // the sheet, while one that ends at x = 10 or starts at x = 110 shares none.
    const struct {
        PrintRect clip;
        bool outside;
    } cases[] = {{{0, 0, 11, 21}, false},   {{109, 69, 200, 200}, false}, {{110, 0, 200, 200}, true},
                 {{0, 70, 200, 200}, true}, {{0, 0, 10, 200}, true},      {{0, 0, 200, 20}, true}};
    for (const auto& c : cases)
        EXPECT_EQ(sheetOutsideClip(dc, &c.clip, 200, 100), c.outside) << c.clip.left << "," << c.clip.top;
    // No clip means the whole surface, so nothing counts as outside.
    EXPECT_FALSE(sheetOutsideClip(dc, nullptr, 200, 100));
    // A handler's sheet outside the clip draws no page.
    SizedPages pages(1, 0, 0);
    IMultipagePrint job(std::make_unique<SizedPages>(1, 0, 0));
    pages.prepare(job);
    const PrintRect away{300, 300, 400, 400};
    pages.drawSheet(job, dc, &away, 200, 100, 0);
    EXPECT_TRUE(pages.drawn.empty());
    pages.drawSheet(job, dc, nullptr, 200, 100, 0);
    EXPECT_EQ(pages.drawn.size(), 1u);
}

TEST(PrintTest, WritesOnePdfPagePerSheetAndNoFileWithoutSheets)
{
    const std::string path = tempPath("-sheets.pdf");
    const PrinterSettings settings = printingTo(path);
    {
        IMultipagePrint job(std::make_unique<SizedPages>(3, 1, 0x37), settings);
        EXPECT_TRUE(job.printDocument());
        EXPECT_TRUE(std::filesystem::exists(path));
        // Three pages at two to a sheet make two sheets, the second half filled.
        EXPECT_EQ(job.printer().getDeviceContext()->pagesWritten(), 2);
    }
    // The next job prints to the same path, so the old file has to go or the check that none was
    // created would be meaningless.
    std::filesystem::remove(path);
    IMultipagePrint empty(std::make_unique<SizedPages>(0, 1, 0), settings);
    // Printing nothing counts as success, although no file is created.
    EXPECT_TRUE(empty.printDocument());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PrintTest, AnUnwritableFileShowsTheErrorBox)
{
    std::vector<std::pair<TWString, TWString>> boxes;
    // The list is declared before the hook that captures it by reference, so it is still alive
    // when the hook is removed.
    ScopedInstall<PrintMessageBox> box(&setPrintMessageBox,
                                       [&](const TWString& title, const TWString& text) { boxes.emplace_back(title, text); });
    IMultipagePrint job(std::make_unique<SizedPages>(2, 0, 0), printingTo("/nonexistent-folder/Print.pdf"));
    EXPECT_FALSE(job.printDocument());
    // One failed job shows one box, although it has two sheets; the check also guards the indexing
    // below.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, TWString("Tarnwick Print ERROR"));
    EXPECT_EQ(boxes[0].second, TWString("Unable to print to printer: /nonexistent-folder/Print.pdf"));
}

TEST(PrintTest, ACancelledDialogPrintsNothing)
{
    // The hook answers in place of both dialogs, and false stands for a cancel.
    ScopedInstall<PrintDialogHook> cancel(&setPrintDialogHook, [](const char*) { return false; });
    const std::string path = tempPath("-cancelled.pdf");
    const PrinterSettings settings = printingTo(path);
    IMultipagePrint job(std::make_unique<SizedPages>(2, 0, 0), settings);
    EXPECT_FALSE(job.showPrintDialog());
    EXPECT_FALSE(job.showPageSetup());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PrintTest, LandscapeLayoutTurnsTheSheet)
{
    const std::string path = tempPath("-landscape.pdf");
    const PrinterSettings settings = printingTo(path);
    IMultipagePrint job(std::make_unique<SizedPages>(2, 2, 0), settings);
    EXPECT_TRUE(job.printDocument());
    EXPECT_TRUE(job.printer().landscape());
    // Turning the sheet swaps the sides, so 12240 by 15840 twips becomes 15840 by 12240.
    EXPECT_EQ(job.paperWidth(), 15840);
    EXPECT_EQ(job.paperHeight(), 12240);
    // Back to portrait between two prints of the same job, on the same device context.
    job.handler().setLayout(0);
    EXPECT_TRUE(job.printDocument());
    EXPECT_FALSE(job.printer().landscape());
    EXPECT_EQ(job.paperWidth(), 12240);
    // The count starts again with each document: the first print wrote one sheet and this one two,
    // so a running total would be 3.
    EXPECT_EQ(job.printer().getDeviceContext()->pagesWritten(), 2);
    std::filesystem::remove(path);
}

TEST(PrintPreviewTest, SheetsShowPaperPrintableAreaMarginsAndShadow)
{
    Surface s(900, 1100);
    // Paints a colour that the preview does not use, 0x336699 in bytes, so that pixels left
    // untouched can be recognised.
    cairo_set_source_rgb(s.cr, 0.2, 0.4, 0.6);
    cairo_paint(s.cr);
    {
        IMultipagePrint job(std::make_unique<SizedPages>(1, 0, 0));
        job.attach();
        // Margins are given in thousandths of an inch, so 1000 is one inch, or 96 preview pixels.
        job.setMargins({1000, 1000, 1000, 1000});
        PrintDC dc(s.cr, PrintDeviceMetrics{});
        ASSERT_TRUE(job.drawPreview(dc, nullptr));
    }
    // Cairo requires a flush before the pixels are read directly, since drawing may still be
    // pending.
    cairo_surface_flush(s.surface);
    const auto* data = cairo_image_surface_get_data(s.surface);
    const int stride = cairo_image_surface_get_stride(s.surface);
    // The stride is in bytes and may include padding, so rows are found through it and not through
    // the width. The mask drops the top byte, which this format leaves undefined.
    auto at = [&](int x, int y) { return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF; };
    // Letter at 96 pixels per inch from (16, 16): 816 x 1056; the unprintable edge 24, the margins 96.
    struct Case {
        int x, y;
        std::uint32_t colour;
    } const cases[] = {
        {8, 500, 0x336699},   // outside
        {20, 500, 0xE0E0E0},  // paper
        {60, 500, 0xF0F0F0},  // printable, within the margins' band
        {400, 500, 0xFFFFFF}, // between the margins
        {833, 500, 0x000000}, // the shadow at the right
        {400, 1073, 0x000000} // and below
    };
    for (const Case& c : cases)
        EXPECT_EQ(at(c.x, c.y), c.colour) << c.x << ", " << c.y;
}

} // namespace
