/*
 * Carries out log and metrics commands that arrive as requests. handleRequest looks the command up
 * in a fixed table, has verifyCaller check the sender, then reads the arguments and calls the
 * matching method, which acts on the shared AppLog; the metrics commands are answered in place
 * from DispatchMetrics. An unknown command returns false before the check, and a refused one
 * leaves by exception, so neither gets as far as its arguments. The methods without a category use
 * the empty one, which stands for the main log.
 */
#include "net/AppControl.h"

#include "foundation/FileLogger.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "net/DataGram.h"
#include "net/DispatchMetrics.h"
#include "net/RemoteLogSink.h"
#include "wire/NetError.h"
#include "wire/Request.h"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

namespace TW {

namespace {

constexpr int kFileTargetFlags = 0x1F;
constexpr int kAllFormatFlags = 0xFFFF;

// Must agree with the branches in handleRequest: the last branch there has no name test and takes
// whatever table entry is left, now clearMetrics. A name added here alone would clear the metrics.
const char* const kAppControlCommands[] = {"addCtxLogFile", "addCtxLogDbg", "addCtxLogNet", "delCtxLog",
                                           "addLogFile",    "addLogDbg",    "addLogNet",    "delMainLog",
                                           "clearLog",      "maxLvl",       "metrics",      "clearMetrics"};

bool bareFileName(const TWString& name)
{
    // The length 3 is needed to keep the NUL in the set, as a plain literal would end before it.
    // "net.log" passes; "a/b.log", ".." and the empty name do not.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == TWString::npos;
}

[[noreturn]] void refuse(const TWString& command)
{
    throw IException(NetError::NotAuthorized, "AppControl_i::" + command + " - Not Authorized");
}

} // namespace

AppControl_i::AppControl_i(const TWString& dataFolder, const TWString& allowedHosts)
    : Interface("AppControl"), m_dataFolder(dataFolder), m_callers(HostList(allowedHosts), HostList())
{
}

void AppControl_i::verifyCaller(const TWString& command, Request* request)
{
    const TWString operation = "AppControl_i::" + command;
    // Tested before the address, so a datagram is refused even when its host is in the allow list.
    if (dynamic_cast<DataGram*>(request->connection().get())) {
        TW_LOG_LIMITED(LogLevel::Note, "Net", "RestrictedHost", "verify",
                       operation << " denied to " << request->getEndpoint().host() << " (datagram)");
        refuse(command);
    }
    // A refusal has to come as an exception: no result is looked at, and handleRequest goes on
    // once this method returns.
    m_callers.verify(operation, request->getEndpoint().host());
}

bool AppControl_i::handleRequest(Request* request)
{
    Request& r = *request;
    const TWString command = r.commandName();
    // Of a kind per command of ours (any other is one more) and per transport: a peer sends them at will.
    int row = 0;
    while (row < static_cast<int>(std::size(kAppControlCommands)) && command != kAppControlCommands[row])
        ++row;
    const bool datagram = dynamic_cast<DataGram*>(request->connection().get()) != nullptr;
    // Two kinds per row keep the transports apart: maxLvl is row 9, so 18 on a stream and 19 as a
    // datagram. An unknown name ends at row 12 and gives 24 or 25.
    TW_LOG_LIMITED_AS(row * 2 + datagram, LogLevel::Debug, "Net", "AppControl_i", "dispatch",
                      "Called " << getName() << " " << command << ".");
    if (row == static_cast<int>(std::size(kAppControlCommands)))
        return false;
    verifyCaller(command, request);

    // Each branch extracts in the order the sender must have written, and the variable's type
    // decides how a value is read. Changing either changes the protocol.
    std::string category;
    std::string file;
    Endpoint destination;
    std::int32_t mask = 0;
    if (command == "addCtxLogFile") {
        r >> category >> file >> mask;
        addCtxLogFile(category, file, mask);
    } else if (command == "addCtxLogDbg") {
        r >> category >> mask;
        addCtxLogDbg(category, mask);
    } else if (command == "addCtxLogNet") {
        r >> category >> destination >> mask;
        addCtxLogNet(category, destination, mask);
    } else if (command == "delCtxLog") {
        r >> category;
        delCtxLog(category);
    } else if (command == "addLogFile") {
        r >> file >> mask;
        addLogFile(file, mask);
    } else if (command == "addLogDbg") {
        r >> mask;
        addLogDbg(mask);
    } else if (command == "addLogNet") {
        r >> destination >> mask;
        addLogNet(destination, mask);
    } else if (command == "delMainLog") {
        delMainLog();
    } else if (command == "clearLog") {
        clearLog();
    } else if (command == "maxLvl") {
        std::int32_t level = 0;
        r >> level;
        maxLvl(level);
    } else if (command == "metrics") {
        VDictionary report;
        DispatchMetrics::instance().report(report);
        // The request's buffer also carries the reply, so what it held is dropped before the
        // report is written.
        r.resetBuffer();
        r << report;
    } else {
        DispatchMetrics::instance().clear();
        r.resetBuffer();
    }
    return true;
}

SmartPointer<Logger> AppControl_i::makeFileTarget(const TWString& command, const TWString& file, int mask)
{
    // The console names are handled first and need no data folder. They are reserved: a file
    // called stdout cannot be made in the logs folder.
    if (file == "stdout" || file == "stderr")
        return SmartPointer<Logger>(
            makeCounted<FileLogger>(file == "stdout" ? stdout : stderr, mask, kFileTargetFlags));
    // With an empty data folder the path would become "logs" under the working directory, so that
    // is refused too, before a folder is created.
    if (!bareFileName(file) || m_dataFolder.empty())
        refuse(command);
    const std::filesystem::path folder = std::filesystem::path(m_dataFolder.std()) / "logs";
    std::error_code error;
    // The error_code form reports a failure without throwing, and a folder that already exists is
    // no error.
    std::filesystem::create_directories(folder, error);
    return SmartPointer<Logger>(makeCounted<FileLogger>(TWString((folder / file.std()).string()), mask, kFileTargetFlags));
}

void AppControl_i::addCtxLogFile(const TWString& category, const TWString& file, int mask)
{
    AppLog::addLogger(makeFileTarget("addCtxLogFile", file, mask), category);
}

void AppControl_i::addCtxLogDbg(const TWString& category, int mask)
{
    AppLog::addLogger(SmartPointer<Logger>(makeCounted<DebugOutputLogger>(mask, kAllFormatFlags)), category);
}

void AppControl_i::addCtxLogNet(const TWString& category, const Endpoint& destination, int mask)
{
    // The remote sink is not registered itself: AppLog gets the BackgroundLogger around it, unlike
    // the file and debugger targets, which are added directly.
    const SmartPointer<Logger> sink(makeCounted<RemoteLogSink>(destination, mask, kAllFormatFlags));
    AppLog::addLogger(SmartPointer<Logger>(makeCounted<BackgroundLogger>(sink)), category);
}

void AppControl_i::delCtxLog(const TWString& category)
{
    // An empty category means the main log, matching how addLogFile and its siblings register
    // their targets, so it takes the delMainLog route.
    if (category.empty())
        delMainLog();
    else
        AppLog::clearLoggers(0, category);
}

void AppControl_i::addLogFile(const TWString& file, int mask)
{
    // Calls makeFileTarget itself instead of going through addCtxLogFile, so that a refusal names
    // the command the caller sent.
    AppLog::addLogger(makeFileTarget("addLogFile", file, mask), TWString());
}

void AppControl_i::addLogDbg(int mask)
{
    addCtxLogDbg(TWString(), mask);
}

void AppControl_i::addLogNet(const Endpoint& destination, int mask)
{
    addCtxLogNet(TWString(), destination, mask);
}

void AppControl_i::delMainLog()
{
    AppLog::clearLoggers(1, TWString());
}

void AppControl_i::clearLog()
{
    // The category is empty as in delMainLog; only the first argument, 2 instead of 1, tells the
    // two requests apart.
    AppLog::clearLoggers(2, TWString());
}

int AppControl_i::maxLvl(int level)
{
    AppLog::setThreshold(level);
    // Returns the level just given, not the threshold that was in force before.
    return level;
}

} // namespace TW
