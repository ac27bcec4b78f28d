/*
 * Sets up the log at program start and opens it with two reports, one on the machine and one on
 * component versions. setupStartupLog attaches a rotating log file or, when the folder for old
 * logs is refused, a standard error logger; either way the reports follow the attachment so that
 * they reach the new logger. Its result says whether the previous run's log is to be sent.
 * systemReport also picks the level its text is logged at, from osVerdict and the disk query.
 */
#include "services/StartupLog.h"

#include "assets/KeyAssetFile.h"
#include "foundation/AppLog.h"
#include "foundation/Escape.h"
#include "foundation/FileLogger.h"
#include "foundation/IPath.h"
#include "foundation/LoggerRotationStrategy.h"
#include "foundation/PlatformCodes.h"
#include "foundation/SystemInfo.h"
#include "net/NetSecurity.h"
#include "platform/FileAccess.h"
#include "runtime/AppSettings.h"

#include <sqlite3.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace TW {

namespace {

constexpr const char* kProductVersion = "2.0.852.20025";
constexpr unsigned long long kSuperStreamVersion = 23;
constexpr unsigned long long kSuperLogVersion = 3;
constexpr int kLogCopies = 10;

// The width is a minimum, filled with zeros: 23 at width 8 gives "0x00000017", while a value with
// more digits is printed whole. The buffer holds the prefix, the 16 digits of a 64-bit value and
// the terminator with room to spare.
std::string hexWidth(unsigned long long value, int width)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", width, value);
    return text;
}

} // namespace

// True only if a previous log exists and AppRunning was still set, meaning that the last run did
// not end cleanly. file may be null; if given, it receives the file logger, or stays null when
// logging is off or goes to the standard error.
bool setupStartupLog(AppSettings& settings, const TWString& cacheFolder, TWString& previousLog,
                     SmartPointer<FileLogger>* file)
{
    // Both outputs are reset first, so the early returns below leave nothing from an earlier call
    // in them.
    previousLog.clear();
    if (file)
        *file = nullptr;
    const TWString& section = AppSettings::AppConfig();
    if (!settings.getValue(section, "DoLogging", IVariant(true)).toBool())
        return false;
    const int level = parseLogLevelMask(settings.getValue(section, "LogLevel", IVariant("debug")).toString(), false);
    const bool threadIds = settings.getValue(section, "LogThreadID", IVariant(false)).toBool();
    const TWString path = IPath::join({cacheFolder, "Tarnwick.log"}, "/");
    const TWString copies = IPath::join({cacheFolder, "logs"}, "/");
    // The last run's log goes into the folder first: one another user kept to themselves
    // leaves the log on the standard error.
    std::string owner;
    // The result is an error number, 0 when the folder can be used; std::strerror turns it into
    // the text of the warning.
    if (const int refused = Platform::refusedAccess(copies.std(), Platform::AccessNeed::Folder, &owner)) {
        // The lines the log file would have had and the standard error does not show yet
        // (warnings and worse are shown there from the start, but not their detail).
        AppLog::addLogger(
            SmartPointer<Logger>(makeCounted<StandardErrorLogger>(level & ~parseLogLevelMask("warn", false), level)),
            "");
        TW_LOG(LogLevel::Warning, "RT", "StartupLog", "setupStartupLog",
               "The log folder '" << escapeRawBytes(copies.std()) << "' cannot be written (" << std::strerror(refused)
                                  << (owner.empty() ? "" : "; " + owner) << "): the log goes to the standard error.");
        logSystemReport();
        logVersionReport();
        return false;
    }
    // Rotation on attach has to be switched on before the strategy is handed to the logger, which
    // is the moment it acts on.
    auto strategy = makeCounted<NumberedRotationStrategy>(path, copies, kLogCopies);
    // The previous run's file goes into "logs" as soon as the logger takes it.
    strategy->setRotateOnAttach(true);
    // The two masks differ only in bit 0x40, which is set when LogThreadID is on.
    auto logger = makeCounted<FileLogger>(path, SmartPointer<ALoggerRotationStrategy>(strategy), level,
                                          threadIds ? 0x5F : 0x1F);
    AppLog::addLogger(SmartPointer<Logger>(logger), "");
    if (file)
        *file = SmartPointer<FileLogger>(logger);
    // The old file is rotated in any case, but its name is passed on only after an unfinished run.
    // If there was no file to rotate, the name is empty and nothing is to be sent.
    bool send = false;
    if (settings.getValue(section, "AppRunning", IVariant(false)).toBool()) {
        previousLog = logger->lastRotatedName();
        send = !previousLog.empty();
    }
    const int period = settings.getValue(section, "LogRotationPeriod", IVariant(0)).toInt();
    // A negative period means nothing: no rotation by time.
    if (period > 0)
        AppLog::setRollPeriod(static_cast<unsigned>(period));
    logSystemReport();
    logVersionReport();
    return send;
}

// Gives the log level for the system report and a remark to append to it, hence the leading space
// in each text. Systems outside the Windows family, and codes not listed, get Info and no remark.
int osVerdict(int family, int code, TWString& text)
{
    text.clear();
    if (family != OSFamily::Windows)
        return LogLevel::Info;
    switch (code) {
    case 0:
        text = " !!Unknown Windows Version!!";
        return LogLevel::Note;
    case 1:
        text = " Windows NT 3.51 is NOT Supported!!!!";
        return LogLevel::Error;
    case 2:
        text = " Windows 95 is NOT supported!";
        return LogLevel::Error;
    case 3:
        text = " Windows NT 4 is NOT supported!";
        return LogLevel::Error;
    case 4:
    case 5:
    case 8:
        text = " Windows 98/Me is NOT supported!";
        return LogLevel::Error;
    case 6:
        text = " Windows 2000 is NOT supported!";
        return LogLevel::Error;
    case 7:
    case 17:
        text = " Windows XP and 2003 are deprecated and will not be supported much longer.";
        return LogLevel::Note;
    default:
        return LogLevel::Info;
    }
}

TWString systemReport(const TWString& folder, int& level)
{
    std::ostringstream out;
    const OSVersionDetails& os = osVersionDetails();
    out << "Running " << os.name.std() << "." << "\n  Build: " << os.info.buildNumber
        << ", Major.Minor: " << os.info.servicePackMajor << "." << os.info.servicePackMinor
        << "\n  Patch Level: " << os.servicePack.std();
    TWString verdictText;
    // Overwrites whatever the caller had in level, and the disk query below may still raise it.
    level = osVerdict(os.family, os.code, verdictText);
    out << verdictText.std();

    out << "\n\nCPU Info:\n";
    CpuInfo cpu;
    if (getCpuInfo(cpu)) {
        out << "  Type       : " << cpu.architecture.std() << "\n"
            << "  Vendor     : " << cpu.processorName.std() << "\n"
            << "  ClockSpeed : " << cpu.speedMHz << " MHz\n"
            << "  NumCPUs    : " << cpu.numberOfProcessors << "\n"
            << "  PageSize   : " << cpu.pageSize << "\n\n";
    } else {
        out << "  ! Unable to retrieve CPU Info !\n";
    }

    MemoryStatusKB memory;
    getMemoryStatusKB(memory);
    out << "% Physical RAM used: " << memory.memoryLoad << "\n"
        << "Physical RAM:\t" << memory.totalPhysical << " KB Total\t" << memory.availablePhysical << " KB Free.\n"
        << "PageFile RAM:\t" << memory.totalPageFile << " KB Total\t" << memory.availablePageFile << " KB Free.\n"
        << "Virtual RAM:\t" << memory.totalVirtual << " KB Total\t" << memory.availableVirtual << " KB Free.\n";

    std::uint64_t total = 0, totalFree = 0, available = 0;
    TWString error;
    // A failed query puts its error text into the report and makes the whole report an Error,
    // whatever the system verdict was.
    if (getDiskSpace(folder, total, totalFree, available, error)) {
        // Shifting by 20 bits turns bytes into MB: 5368709120 bytes become 5120. The quota line
        // appears only when the user's share differs from the total free space.
        out << "Current drive has " << (totalFree >> 20) << " MB free, out of " << (total >> 20) << " MB total.";
        if (available != totalFree)
            out << "\nBecause of disk quotas, only " << (available >> 20) << " MB is available to the current user.";
    } else {
        out << error.std();
        level = LogLevel::Error;
    }
    out << "\n";

    int packed = 0;
    TWString directX;
    getDirectXVersion(packed, directX);
    // Dropping the low byte leaves the major number above the minor one: 0x090C04 / 256 is 0x90C,
    // printed as 9.12.
    const int majorMinor = packed / 256;
    out << "DirectX: " << "  version:\t\t" << (majorMinor >> 8) << "." << (majorMinor & 0xFF);
    return TWString(out.str());
}

void logSystemReport()
{
    int level = LogLevel::Info;
    const TWString text = systemReport(TWString(), level);
    // The report is a single entry, so an unsupported system or a failed disk query lifts all of
    // it to Error.
    TW_LOG(level, "", "", "", text);
}

// The widths passed to hexWidth keep the columns even: eight digits for the format numbers, two
// for the network security version.
TWString versionReport()
{
    std::string text = "Known Versions of various components:\n";
    text += "Program   : ProductVer           = " + std::string(kProductVersion) + "\n";
    text += "Runtime   : RuntimeFormatVersion = " + hexWidth(getRuntimeFormatVersion(), 8) + "\n";
    text += "Network   : NetSecurityVersion   = " +
            hexWidth(static_cast<unsigned long long>(NetSecurity::Version), 2) + "\n";
    text += "Supervisor: SUPER_STREAM_VERSION = " + hexWidth(kSuperStreamVersion, 8) + "\n";
    text += "Supervisor: SUPER_LOG_VERSION    = " + hexWidth(kSuperLogVersion, 8) + "\n";
    // The library this program runs with, not the number the first release shipped.
    text += "SQLiteDB  : Version              = " + std::string(sqlite3_libversion()) + "\n";
    return TWString(text);
}

void logVersionReport()
{
    TW_LOG(LogLevel::Info, "", "", "", versionReport());
}

} // namespace TW
