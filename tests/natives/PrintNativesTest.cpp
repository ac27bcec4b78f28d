// Print.printBook through the runtime's print manager with print services the
// test records (or that throw): the book named after its scene graph, kept among
// the jobs, printed or previewed, and every failure one log line and false.
#include "NativeTestSupport.h"

#include "foundation/IException.h"
#include "foundation/ScopedInstall.h"
#include "graphics/Print.h"
#include "runtime/IRuntime.h"
#include "runtime/PlatformUtilities.h"
#include "runtime/PrintManager.h"
#include "scenegraph/NodeHandles.h"
#include "support/TestLog.h"
#include "visuals/ICanvasNode.h"

#include <filesystem>

using namespace TW;
using namespace NativesTest;

namespace {

const char* const kPrint = "com.tarnwick.Print";
// Compared with the log text as it stands, so the wording has to match the logged line exactly.
const char* const kFailureLine = "Exception caught in while printing book.";

// Owns the handler it was created with, counts the attempts to print and answers each with the
// fixed result given at construction.
class RecordedJob : public IPrintJob {
public:
    RecordedJob(std::unique_ptr<IPrintJobHandler> handler, bool prints)
        : m_handler(std::move(handler)), m_prints(prints)
    {
    }
    bool showPrintDialog() override { return false; }
    bool printDocument() override
    {
        ++printed;
        return m_prints;
    }
    int printed = 0;

private:
    std::unique_ptr<IPrintJobHandler> m_handler;
    bool m_prints;
};

class RecordingServices : public IPrintServices {
public:
    std::unique_ptr<IPrintJob> createPrintJob(IPrintJobHandler* handler, std::int32_t) override
    {
        // Takes ownership at once, so the handler is freed even when the throw below ends the
        // call. The name and sheet count are noted before that throw.
        std::unique_ptr<IPrintJobHandler> owned(handler);
        names.push_back(owned->name().std());
        sheets.push_back(owned->getSheetCount());
        if (throws)
            throw IException(ErrorCode::General, "the printer caught fire");
        auto job = std::make_unique<RecordedJob>(std::move(owned), prints);
        // A plain pointer to a job that the caller owns from here on. It can be read only while
        // that owner, here the print manager, keeps the job.
        last = job.get();
        return job;
    }
    bool pageSetupDialog() override { return true; }
    bool printDialog() override { return false; }
    std::unique_ptr<IPrintPreviewOwner> createPreview(IPrintJob& job, const std::string& path) override
    {
        previews.push_back(path);
        EXPECT_EQ(&job, last);
        // A null owner stands for a preview that could not be made; printBook then answers 0.
        return previewMade ? std::make_unique<IPrintPreviewOwner>() : nullptr;
    }

    bool prints = true, throws = false, previewMade = true;
    std::vector<std::string> names, previews;
    std::vector<std::int32_t> sheets;
    RecordedJob* last = nullptr;
};

// A cover and three pages.
std::unique_ptr<MGroup> bookGroup()
{
    auto group = std::make_unique<MGroup>("Pages");
    for (const char* name : {"Cover", "Page1", "Page2", "Page3"}) {
        auto* canvas = new ICanvasNode(name);
        canvas->setDims(40, 30);
        group->AddChild(canvas);
    }
    return group;
}

// The handle is taken from the group, so the group has to be declared before it and live as long
// as the test passes the handle on.
class PrintNatives : public ::testing::Test {
protected:
    std::int32_t printBook(bool preview) { return n.one(kPrint, "printBook", {handle, preview}); }

    Natives n;
    std::unique_ptr<MGroup> group = bookGroup();
    std::int32_t handle = static_cast<std::int32_t>(NodeHandles::handleOf(group.get()));
};

TEST_F(PrintNatives, BooksPrintedAndPreviewedStayAmongTheJobs)
{
    IRuntime runtime;
    RecordingServices services;
    // Declared after the services, so it is undone before they are destroyed.
    ScopedInstall<IPrintServices*> installed(&setPrintServices, &services);
    const TWString cache = getCacheDir();
    struct Row {
        const char* what;
        bool preview, prints, previewMade;
        std::int32_t answer;
    };
    const Row rows[] = {
        {"printed", false, true, true, 1},
        {"a print that fails", false, false, true, 0},
        {"previewed", true, true, true, 1},
        {"no preview made", true, true, false, 0},
    };
    std::size_t jobs = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        services.prints = r.prints;
        services.previewMade = r.previewMade;
        services.previews.clear();
        TWTest::LogCapture log("RT");
        EXPECT_EQ(printBook(r.preview), r.answer);
        // The count goes up in each row, also for a failed print and a missing preview: a job is
        // kept whatever its outcome.
        EXPECT_EQ(runtime.getPrintManager().jobCount(), ++jobs);
        ASSERT_NE(services.last, nullptr);
        // A print is tried once even when it fails, and a preview does not print at all.
        EXPECT_EQ(services.last->printed, r.preview ? 0 : 1);
        EXPECT_EQ(services.previews,
                  r.preview ? std::vector<std::string>{(std::filesystem::path(cache.std()) / "preview.pdf").string()}
                            : std::vector<std::string>{});
        // A print or preview that merely answers no is not an exception, so the failure line must
        // not appear.
        EXPECT_EQ(log->countOf(kFailureLine), 0u);
    }
    // A group of no scene graph names its book "", three pages two to a sheet.
    EXPECT_EQ(services.names, std::vector<std::string>(4, ""));
    EXPECT_EQ(services.sheets, std::vector<std::int32_t>(4, 2));
    // The last row made no preview, yet an owner is still held: the one from the row before was
    // not replaced by null.
    EXPECT_NE(runtime.getPrintManager().previewOwner(), nullptr);
    EXPECT_EQ(n.one(kPrint, "doPageSetupDlg", {}), 1);
    EXPECT_EQ(n.one(kPrint, "doPrinterSelectDlg", {}), 0);
}

TEST_F(PrintNatives, EveryFailureIsFalseAndOneErrorLine)
{
    RecordingServices services;
    services.throws = true;
    struct Row {
        const char* what;
        bool runtime, services;
    };
    const Row rows[] = {
        {"a throwing print service", true, true},
        {"no print services", true, false},
        {"no runtime", false, true},
    };
    for (const Row& r : rows) {
        for (const bool preview : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (preview ? ", preview" : ""));
            // Created anew for each run and left out in the last row, where printBook has to cope
            // without a runtime.
            std::unique_ptr<IRuntime> runtime = r.runtime ? std::make_unique<IRuntime>() : nullptr;
            ScopedInstall<IPrintServices*> installed(&setPrintServices, r.services ? &services : nullptr);
            TWTest::LogCapture log("RT", 0x1FF, 0x1C);
            EXPECT_EQ(printBook(preview), 0);
            EXPECT_EQ(log->countOf(kFailureLine), 1u);
            EXPECT_EQ(log->countOf("Print_printBook"), 1u);
            EXPECT_EQ(log->countOf("NativeInterface"), 1u);
            // The list of levels has exactly one entry, so nothing else was captured beside the
            // error line.
            EXPECT_EQ(log->levels(), std::vector<int>{LogLevel::Error});
        }
    }
    // No node, or one gone: the native failure.
    auto gone = std::make_unique<MGroup>("Gone");
    // The handle is taken while the node lives and used after its end. Such a handle, like 0,
    // makes the native throw, whereas the print failures above return 0.
    const auto stale = static_cast<std::int32_t>(NodeHandles::handleOf(gone.get()));
    gone.reset();
    EXPECT_TRUE(n.fails(kPrint, "printBook", {0, 0}));
    EXPECT_TRUE(n.fails(kPrint, "printBook", {stale, 0}));
}

} // namespace
