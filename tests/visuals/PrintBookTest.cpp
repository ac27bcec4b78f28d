#include "support/TempFolder.h"
#include "visuals/ICanvasNode.h"
#include "visuals/PrintTarnwickBook.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {
using namespace TW;

// A group: a cover, then canvases of the given sizes, then a plain group.
std::unique_ptr<MGroup> book(std::initializer_list<std::pair<int, int>> sizes)
{
    auto group = std::make_unique<MGroup>("Pages");
    group->AddChild(new ICanvasNode("Cover"));
    for (auto [w, h] : sizes) {
        auto* canvas = new ICanvasNode("Page");
        canvas->setDims(w, h);
        group->AddChild(canvas);
    }
    group->AddChild(new MGroup("NotAPage"));
    return group;
}

TEST(PrintBookTest, PagesAreTheChildrenAfterTheFirst)
{
    auto pages = book({{40, 30}, {20, 10}});
    IPrintTarnwickBook handler(pages.get());
    EXPECT_EQ(handler.name(), TWString("Bix and Nod"));
    EXPECT_EQ(handler.getPageCount(), 3);
    EXPECT_EQ(handler.getLayout(), 2);
    EXPECT_EQ(handler.getSheetCount(), 2);
    EXPECT_EQ(handler.mapPage(0), 1);
    EXPECT_EQ(handler.mapPage(2), 3);
    EXPECT_EQ(handler.mapPage(3), -1);
    std::int32_t w = -1, h = -1;
    handler.getPageSize(2, w, h);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    handler.getPageSize(3, w, h); // not a canvas
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST(PrintBookTest, MarginsComeBackOnEveryWayOut)
{
    auto pages = book({{40, 30}, {40, 30}, {40, 30}});
    const TWTest::TempFolder folder("printbook-");
    const std::string path = folder.path() + "/book.pdf";
    PrinterSettings settings;
    settings.printFile = path;
    IMultipagePrint job(std::make_unique<IPrintTarnwickBook>(pages.get()), settings);
    job.attach();
    const PrintRect before = job.getMargins();
    PrintDC* dc = job.printer().getDeviceContext();
    ASSERT_NE(dc, nullptr);

    // A page that cannot start aborts the document: no file, margins as they were.
    dc->failNextPageStart();
    EXPECT_FALSE(job.print(*dc, TWString("Bix and Nod")));
    EXPECT_EQ(job.getMargins(), before);
    EXPECT_FALSE(std::filesystem::exists(path));

    // Prepared: the binding widens both side margins by 300; finished: they are back.
    ASSERT_TRUE(job.handler().prepare(job));
    EXPECT_EQ(job.getMargins(), (PrintRect{before.left + 300, before.top, before.right + 300, before.bottom}));
    job.handler().finish(job);
    EXPECT_EQ(job.getMargins(), before);

    // Printed: the margins are back afterwards.
    EXPECT_TRUE(job.print(*dc, TWString("Bix and Nod")));
    EXPECT_EQ(job.getMargins(), before);
    EXPECT_EQ(static_cast<IPrintTarnwickBook&>(job.handler()).bindingOffset(), 300);
    EXPECT_EQ(dc->pagesWritten(), 2);
}

} // namespace
