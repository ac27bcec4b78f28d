// The remote-control servant over a served socket pair: its commands as a table
// (file targets in the data folder's logs, stdout, the main category, the threshold,
// the metrics), the caller checks (paths that leave the logs folder, callers outside
// the allow list, commands by datagram: nothing created), wrong-typed arguments; and
// the remote log sink against servant.py's log receiver.
#include "net/AppControl.h"
#include "NetTestSupport.h"
#include "ServingSupport.h"
#include "foundation/FileLogger.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/DataGram.h"
#include "net/DispatchMetrics.h"
#include "net/DispatchWork.h"
#include "net/Message.h"
#include "net/RemoteLogSink.h"
#include "support/PythonPeer.h"
#include "support/SteppedLimiterClock.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"
#include "wire/RequestText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace TW;
using namespace TWTest;

namespace {

namespace fs = std::filesystem;

// One request to the servant from the remote endpoint; its reply.
std::optional<Request> callAppControl(AppControl_i& servant, const char* command,
                                      const std::function<void(Request&)>& arguments,
                                      const Endpoint& remote = Endpoint("127.0.0.1", 4000))
{
    // The endpoint given here is what the servant sees as its caller, so a test can pose as any
    // address without a real network connection.
    SocketPairPeer peer(remote);
    Request request("AppControl", command);
    // Commands without arguments pass nullptr, which makes an empty function; calling that would
    // throw.
    if (arguments)
        arguments(request);
    peer.sendRequest(request, true);
    // The unique pointer frees the request if reading it fails. On success, release hands it to
    // the dispatch, so it must not be used here afterwards.
    auto received = std::make_unique<Request>(RequestConnectionPtr(peer.connection));
    if (!received->getNextMessage())
        return std::nullopt;
    // The order matters: the request must be on the socket before getNextMessage reads it, and the
    // dispatch must have run before the reply is read.
    DispatchWork::dispatchNow(InterfacePtr::share(&servant), received.release(), true);
    return peer.readMessage();
}

// Three outcomes stay distinct: "no reply" when nothing came back, an empty text for a reply
// without values, and otherwise the first value with its type in front, such as "string:x.log" or
// "exception:4:" and a message.
std::string firstValue(std::optional<Request>& reply)
{
    if (!reply)
        return "no reply";
    if (reply->peekType() == Request::TagEnd)
        return "";
    return briefValue(*reply);
}

// A file that does not exist gives an empty text instead of an error, so callers can poll for a
// line before the file has been created.
std::string fileText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Leaves the log as the test found it: no targets, the threshold back.
struct LogRestore {
    // The threshold is read when the object is made, so it must be declared before the test
    // changes anything. The destructor also runs when an ASSERT leaves the test early.
    int threshold = AppLog::threshold();
    ~LogRestore()
    {
        AppLog::clearLoggers(2, "");
        AppLog::setThreshold(threshold);
    }
};

} // namespace

TEST(AppControl, CommandsAsATable)
{
    LogRestore restore;
    // A call's line is one a peer may repeat at will: each check below comes a period later.
    TWTest::SteppedLimiterClock clock;
    TempFolder data("tw-appcontrol-");
    const auto servant = makeCounted<AppControl_i>(TWString(data.path()));
    const fs::path logFile = fs::path(data.path()) / "logs" / "x.log";
    // Builds an argument writer for the commands that take a single int.
    const auto setMask = [](int mask) { return [mask](Request& r) { r << mask; }; };

    // A file target in the logs folder sees every category, its own calls included.
    auto reply = callAppControl(*servant, "addLogFile", [](Request& r) { r << std::string("x.log") << 0x1FF; });
    // The reply repeats the name as it was sent, not the full path below the data folder.
    EXPECT_EQ(firstValue(reply), "string:x.log");
    // The ping is made only for the line it leaves in the log; its reply is not looked at.
    callAppControl(*servant, "ping", nullptr);
    TW_LOG(LogLevel::Warning, "Other", "AppControlTest", "table", "a warning before maxLvl");
    EXPECT_NE(fileText(logFile).find("Called AppControl ping."), std::string::npos);
    EXPECT_NE(fileText(logFile).find("a warning before maxLvl"), std::string::npos);

    // maxLvl 3 silences warnings in every target.
    reply = callAppControl(*servant, "maxLvl", setMask(3));
    EXPECT_EQ(AppLog::threshold(), 3);
    TW_LOG(LogLevel::Warning, "Other", "AppControlTest", "table", "a warning after maxLvl");
    TW_LOG(LogLevel::Error, "Other", "AppControlTest", "table", "an error after maxLvl");
    // The earlier warning is still in the file, so the two texts must differ for this search to
    // mean anything.
    EXPECT_EQ(fileText(logFile).find("a warning after maxLvl"), std::string::npos);
    EXPECT_NE(fileText(logFile).find("an error after maxLvl"), std::string::npos);
    // Put back at once, because the later sections log below the error level, down to Debug, and
    // would otherwise find nothing.
    AppLog::setThreshold(restore.threshold);

    // "delCtxLog" "" removes the main category's targets, as "delMainLog" does.
    const std::size_t before = AppLog::loggerCount();
    callAppControl(*servant, "delCtxLog", [](Request& r) { r << std::string(); });
    // From here the target count is followed step by step. If it was 1 before, it goes to 0, then
    // to 2 with the category file and the debug target, to 1 when delMainLog removes only the
    // latter, and to 0 after clearLog.
    EXPECT_EQ(AppLog::loggerCount(), before - 1);
    callAppControl(*servant, "addCtxLogFile",
                   [](Request& r) { r << std::string("Net") << std::string("net.log") << 0x1FF; });
    callAppControl(*servant, "addLogDbg", setMask(0x7));
    EXPECT_EQ(AppLog::loggerCount(), before + 1);
    callAppControl(*servant, "delMainLog", nullptr);
    EXPECT_EQ(AppLog::loggerCount(), before);
    callAppControl(*servant, "clearLog", nullptr);
    EXPECT_EQ(AppLog::loggerCount(), 0u);
    // Clearing detaches the targets but leaves their files on disk.
    EXPECT_TRUE(fs::exists(fs::path(data.path()) / "logs" / "net.log"));

    // stdout with every level shows every category.
    testing::internal::CaptureStdout();
    // The name "stdout" selects the console instead of a file of that name in the logs folder.
    callAppControl(*servant, "addLogFile", [](Request& r) { r << std::string("stdout") << 0x1FF; });
    TW_LOG(LogLevel::Debug, "Any", "AppControlTest", "table", "to the console");
    // The same ping line was already logged above, and the stepped clock does not move by itself,
    // so without this step the repeat could be held back.
    clock.advance(std::chrono::seconds(10));
    callAppControl(*servant, "ping", nullptr);
    // Pushes out text still buffered in stdout before the capture is read.
    std::fflush(stdout);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("to the console"), std::string::npos);
    EXPECT_NE(console.find("Called AppControl ping."), std::string::npos);
    callAppControl(*servant, "clearLog", nullptr);

    // metrics, clearMetrics, metrics: zeros.
    DispatchMetrics::instance().record("I", "c", 5, 5, DispatchMetrics::Ok);
    reply = callAppControl(*servant, "metrics", nullptr);
    ASSERT_TRUE(reply);
    VDictionary report;
    *reply >> report;
    // The recorded interface must show up now, or its absence after clearing would prove nothing.
    ASSERT_TRUE(report.find("I"));
    reply = callAppControl(*servant, "clearMetrics", nullptr);
    EXPECT_EQ(firstValue(reply), "");
    // The clearMetrics call is itself counted after it has emptied the table, so the total in this
    // report is 1 and not 0.
    reply = callAppControl(*servant, "metrics", nullptr);
    ASSERT_TRUE(reply);
    VDictionary cleared;
    *reply >> cleared;
    // The "metrics" call itself is counted only after its report was made.
    EXPECT_EQ(cleared.find("")->dictionary()->find("Num")->toInt(), 1);
    EXPECT_FALSE(cleared.find("I"));

    // An unknown command is logged as called and answered with 3075.
    LogCapture log("Net");
    clock.advance(std::chrono::seconds(10));
    reply = callAppControl(*servant, "bogus", nullptr);
    EXPECT_EQ(firstValue(reply), "exception:3075:AppControl::bogus not found");
    EXPECT_TRUE(log->contains("Called AppControl bogus."));

    // Wrong-typed arguments: 3076.
    reply = callAppControl(*servant, "maxLvl", [](Request& r) { r << std::string("three"); });
    // Searching backwards from position 0 tests only how the text begins, so the code is fixed but
    // the wording after it is not.
    EXPECT_EQ(firstValue(reply).rfind("exception:3076:", 0), 0u) << firstValue(reply);
}

TEST(AppControl, RefusalsCreateNothing)
{
    LogRestore restore;
    TempFolder root("tw-appcontrol-");
    // The data folder sits one level below the temporary root, so a file written just outside it
    // would still land where the checks look and the cleanup reaches.
    const fs::path data = fs::path(root.path()) / "data";
    fs::create_directories(data);
    // A /32 mask matches one address exactly. The first five rows come from that address and can
    // only fail by their file name; the last two have a good name and can only fail by their
    // caller.
    const auto servant = makeCounted<AppControl_i>(TWString(data.string()), "127.0.0.1/32");
    const struct {
        const char* name;
        std::string file;
        Endpoint caller;
        const char* command;
    } cases[] = {
        {"parent folder", "../x.log", Endpoint("127.0.0.1", 4000), "addLogFile"},
        {"absolute path", (fs::path(root.path()) / "y.log").string(), Endpoint("127.0.0.1", 4000), "addLogFile"},
        {"dot", ".", Endpoint("127.0.0.1", 4000), "addLogFile"},
        {"empty", "", Endpoint("127.0.0.1", 4000), "addLogFile"},
        {"backslash", "a\\b.log", Endpoint("127.0.0.1", 4000), "addLogFile"},
        {"other caller", "x.log", Endpoint("127.0.0.2", 4000), "addLogFile"},
        {"other caller, category", "x.log", Endpoint("127.0.0.2", 4000), "addCtxLogFile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t loggers = AppLog::loggerCount();
        auto reply = callAppControl(
            *servant, c.command,
            [&](Request& r) {
                // addCtxLogFile expects the category before the file name and mask, and arguments
                // are read in the order they were written.
                if (std::string(c.command) == "addCtxLogFile")
                    r << std::string("Net");
                r << c.file << 0x1FF;
            },
            c.caller);
        // A bad path and a refused caller get the same answer, so the reply does not tell which
        // check failed.
        EXPECT_EQ(firstValue(reply), std::string("exception:4:AppControl_i::") + c.command + " - Not Authorized");
        EXPECT_EQ(AppLog::loggerCount(), loggers);
    }
    // Not even the folder may appear, which also shows that making the servant does not create it.
    EXPECT_FALSE(fs::exists(data / "logs"));
    EXPECT_FALSE(fs::exists(fs::path(root.path()) / "x.log"));
    EXPECT_FALSE(fs::exists(fs::path(root.path()) / "y.log"));
    // ping is not checked.
    auto pong = callAppControl(*servant, "ping", nullptr, Endpoint("127.0.0.2", 4000));
    // The caller is outside the allow list and still gets the time back.
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->peekType(), Request::TagTime);
}

TEST(AppControl, CommandsByDatagramAreRefused)
{
    LogRestore restore;
    TempFolder data("tw-appcontrol-");
    LogCapture log("Net");
    {
        // The inner scope ends the manager before the folder is checked at the bottom.
        ConnectionManager manager;
        ConnectionManager::registerInterface(InterfacePtr(makeCounted<AppControl_i>(TWString(data.path()))));
        ISocket udp;
        // Port 0 lets the system choose a free port; the listener call stores the chosen one here
        // for the sender to use.
        std::uint16_t port = 0;
        manager.addDatagramListener(udp, port, "udp", nullptr);
        Message m("AppControl", "addLogFile", makeCounted<DataGram>(loopback(port)));
        m << std::string("x.log") << 0x1FF;
        m.sendOneWay();
        // A one-way call brings no reply, so the refusal can only be seen in the log, and it has
        // to be waited for.
        EXPECT_TRUE(eventually([&] { return log->contains("AppControl_i::addLogFile - Not Authorized"); }));
        EXPECT_TRUE(log->contains("AppControl::addLogFile is a one-way."));
        // Interfaces are registered through a static call and not on this manager object, so they
        // are removed here to keep the servant out of later tests.
        ConnectionManager::clearInterfaces();
    }
    EXPECT_FALSE(fs::exists(fs::path(data.path()) / "logs"));
}

TEST(RemoteLogSink, LinesArriveWithEveryPartOfTheFormat)
{
    TempFolder folder("tw-netlog-");
    const std::string netlog = folder.path() + "/netlog";
    PythonPeer receiver(kPeersDir, "servant.py", {"--netlog", netlog});
    ConnectionManager manager;
    // Port 0 again means a free port. The returned number is kept because the received line must
    // name this listener as its sender.
    const std::uint16_t listening = manager.addListenerOnPort(0, TWString(), false, nullptr, true);
    const auto sink = makeCounted<RemoteLogSink>(loopback(receiver.port()), 0x1FF, 0xFFFF);
    AppLog::addLogger(SmartPointer<Logger>(makeCounted<BackgroundLogger>(SmartPointer<Logger>(sink))), "Remote");
    TW_LOG(LogLevel::Warning, "Remote", "SinkTest", "sendLine", "a line for the tool");
    // The line passes through a background logger and another process before it reaches the file,
    // so its arrival is polled for. The ASSERT keeps the checks below from running on an empty
    // text.
    ASSERT_TRUE(eventually([&] { return fileText(netlog).find("a line for the tool") != std::string::npos; }));
    const std::string line = fileText(netlog);
    // The sender's listener endpoint, then the line with every part.
    EXPECT_NE(line.find(":" + std::to_string(listening) + " "), std::string::npos) << line;
    // The last part is the name of this source file, taken from where the line was logged, so it
    // must change if the file is renamed.
    for (const char* part : {"Remote", "SinkTest", "sendLine", "AppControlTest.cpp"})
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
    AppLog::clearLoggers(2, "");
}

TEST(RemoteLogSink, OfflineDestinationLeavesTheLogSilent)
{
    ConnectionManager manager;
    LogCapture log("", 0x1FF);
    // Nothing listens on this port. The sink is called directly and not added to the log, so the
    // result of each write can be checked.
    const auto sink = makeCounted<RemoteLogSink>(loopback(closedPort()), 0x1FF, 0xFFFF);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Each write must report failure, and repeating it shows that later failures stay as quiet
        // as the first.
        EXPECT_FALSE(sink->write(LogLevel::Warning, "lost"));
    }
    // The message is built only when the check fails, so front is not called on an empty list.
    EXPECT_TRUE(log->lines().empty()) << log->lines().front();
}

// AppControlHosts with a typo or an empty value opens nothing: no caller, the
// loopback included, makes a log file; a list with one good item still serves it.
TEST(AllowListFailsClosed, AppControlHostsWithATypoRefuseEveryCaller)
{
    LogRestore restore;
    // An IPv4 mask ends at 32, so /33 makes an item invalid, and a semicolon does not separate
    // items. In the last two rows the comma does: the bad item is dropped, and the good one admits
    // its own address but not 127.0.0.3.
    const struct {
        const char* hosts;
        const char* caller;
        bool allowed;
    } cases[] = {
        {"127.0.0.1/33", "127.0.0.1", false},
        {"127.0.0.1/33", "127.0.0.2", false},
        {"no-such-host.invalid", "127.0.0.2", false},
        {"127.0.0.1;127.0.0.3", "127.0.0.1", false},
        {"", "127.0.0.2", false},
        {"", "127.0.0.1", false},
        {"127.0.0.1/33, 127.0.0.2", "127.0.0.2", true},
        {"127.0.0.1/33, 127.0.0.2", "127.0.0.3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.hosts + "' from " + c.caller);
        // Each row gets its own folder and servant, so a file made for an allowed caller cannot
        // affect the next row.
        TempFolder root("tw-appcontrol-");
        const auto servant = makeCounted<AppControl_i>(TWString(root.path()), c.hosts);
        auto reply = callAppControl(
            *servant, "addLogFile", [](Request& r) { r << std::string("x.log") << 0x1FF; }, Endpoint(c.caller, 4000));
        const std::string first = firstValue(reply);
        if (c.allowed) {
            EXPECT_EQ(first.find("exception"), std::string::npos) << first;
        } else {
            EXPECT_EQ(first, "exception:4:AppControl_i::addLogFile - Not Authorized");
        }
        EXPECT_EQ(fs::exists(fs::path(root.path()) / "logs" / "x.log"), c.allowed);
        // Detaches the row's log target before its folder is removed at the end of the loop body.
        AppLog::clearLoggers(2, "");
    }
}
