/*
 * Runs the printer dialogs and prints or previews a group as a book through the runtime's print
 * manager. The dialogs answer false when there is no runtime, while printBook turns exceptions
 * from the printing into a logged false.
 */
#include "natives/PrintNatives.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "natives/NativeArgs.h"
#include "runtime/IRuntime.h"
#include "runtime/PrintManager.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/MGroup.h"
#include "visuals/PrintTarnwickBook.h"

#include <memory>

namespace TW {

namespace {

// Throws when there is no runtime, so printBookOf can use the reference untested.
IPrintManager& runtimePrintManager()
{
    IRuntime* runtime = theRuntime();
    if (!runtime)
        throw IException(ErrorCode::General, "no runtime to print with");
    return runtime->getPrintManager();
}

// The book goes to the manager, which keeps it among its jobs.
bool printBookOf(MGroup& group, bool preview)
{
    IPrintManager& manager = runtimePrintManager();
    auto* graph = dynamic_cast<ISceneGraph*>(group.GetSceneGraph());
    // A group outside a scene graph gets a book with an empty title.
    auto book = std::make_unique<IPrintTarnwickBook>(&group, graph ? TWString(graph->name().text()) : TWString());
    // Without print services no job takes the book: it stays ours.
    if (!printServices())
        throw IException(ErrorCode::General, "no printing available");
    // Ownership passes with release, so it comes after the last check: a throw before it still
    // frees the book.
    IPrintJobHandler* handler = book.release();
    return preview ? manager.preview(handler) : manager.printNow(handler);
}

} // namespace

void bindPrintNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.Print";
    t.bind(c, "doPageSetupDlg", nativeFn([](NativeArgs& a) {
               IRuntime* runtime = theRuntime();
               return a.ret(runtime && runtime->getPrintManager().pageSetup());
           }));
    t.bind(c, "doPrinterSelectDlg", nativeFn([](NativeArgs& a) {
               IRuntime* runtime = theRuntime();
               return a.ret(runtime && runtime->getPrintManager().printSetup());
           }));
    t.bind(c, "printBook", nativeFn([](NativeArgs& a) {
               MGroup* group = a.node(0)->asGroup();
               // This failure lies outside the try block, so a node that is no group fails the
               // native and is not reported as false.
               if (!group)
                   NativeArgs::fail();
               try {
                   return a.ret(printBookOf(*group, a.b(1)));
               } catch (...) {
                   TW_LOG(LogLevel::Error, "RT", "NativeInterface", "Print_printBook",
                          "Exception caught in while printing book.");
                   return a.ret(false);
               }
           }));
}

} // namespace TW
