/*
 * Passes messages to registered loggers by category and level, counts messages per level and rolls
 * the loggers on a schedule. log() filters first, rolls if the time has come, then builds one
 * record that the matching loggers format as their flags ask. Counting is a separate call that
 * log() does not make. The registry and the time skew are guarded by the registry lock, changes to
 * the roll schedule by rollLock, and the remaining process-wide values are atomics. Silence and
 * the told-cause flag belong to each thread.
 */
#include "foundation/AppLog.h"

#include "foundation/IException.h"
#include "foundation/Mutex.h"
#include "foundation/ReadWriteLock.h"
#include "platform/DebugOutput.h"
#include "platform/NeverDestroyed.h"
#include "platform/ThreadId.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace TW {

namespace {

struct LevelInfo {
    const char* name;
    const char* prefix;
    const char* label;
};

// Indexed by level, from 0, the most severe, to 8, so the order is fixed. The name serves
// parseLogLevelMask, the prefix the messages and the label the count report.
constexpr LevelInfo kLevels[9] = {
    {"emerg", "\n\nEMERGENCY: (System is Unusable!): ", "\n   emergency: "},
    {"alert", "\nALERT: (Take Action Now!): ", "\n   alert    : "},
    {"crit", "\nCRITICAL: (Critical condition): ", "\n   critical : "},
    {"error", "ERROR: (Error condition): ", "\n   error    : "},
    {"warn", "WARNING:", "\n   warning  : "},
    {"note", "NOTIFY: ", "\n   note     : "},
    {"info", "INFO:   ", "\n   info     : "},
    {"debug", "DEBUG:  ", "\n   debug    : "},
    {"trace", "TRACE:  ", "\n   trace    : "},
};

using Registry = std::multimap<TWString, SmartPointer<Logger>>;

// Process-wide state.
struct LogState {
    // Readers may nest (a target that logs), which the reader/writer lock allows.
    ReadWriteLock registryLock;
    Registry registry;
    // Guarded by registryLock.
    std::int64_t skew = 0;
    std::atomic<int> threshold{8};
    // Raised by addLogger and not lowered when loggers go, so it is an upper bound. Each logger's
    // own mask still decides.
    std::atomic<int> highestLevel{0};
    std::atomic<unsigned> counters[9] = {};
    // The counts of warnings and worse when the last count report was written (-1: none was).
    std::atomic<long long> reportedSevere[5] = {-1, -1, -1, -1, -1};
    Mutex rollLock;
    std::atomic<unsigned> rollPeriod{0};
    std::atomic<std::int64_t> nextRoll{0};
};

LogState& state()
{
    static NeverDestroyed<LogState> s;
    return *s;
}

std::int64_t nowSeconds()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

TWString localTimeText(std::int64_t seconds)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[128];
    std::size_t n = std::strftime(buffer, sizeof buffer, "%x %X", &tm);
    return TWString(buffer, n);
}

std::int64_t computeNextRoll(unsigned period, std::int64_t now)
{
    // Period 0 means no rolling. log() tests the period before it looks at this time.
    if (period == 0)
        return 4294967295LL;
    std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Anything longer than a day rolls at the start of the next Sunday, whatever its length. A
    // Wednesday (3) adds 4 days and a Sunday (0) adds 7; mktime carries a day past the end of the
    // month.
    if (period > 86400) {
        tm.tm_sec = 0;
        tm.tm_min = 0;
        tm.tm_hour = 0;
        tm.tm_mday += 7 - tm.tm_wday;
        // Lets mktime work out whether summer time applies on the new date.
        tm.tm_isdst = -1;
        return static_cast<std::int64_t>(std::mktime(&tm));
    }
    const std::int64_t sinceMidnight = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    tm.tm_sec = 0;
    tm.tm_min = 0;
    tm.tm_hour = 0;
    tm.tm_isdst = -1;
    const std::int64_t midnight = static_cast<std::int64_t>(std::mktime(&tm));
    // The next multiple of the period counted from local midnight. For 3600 at 10:20, 37200 / 3600
    // is 10, so the roll comes at 11 * 3600, which is 11:00. A time exactly on a multiple moves to
    // the following one.
    return midnight + static_cast<std::int64_t>(period) * (sinceMidnight / period + 1);
}

// One message while it is written; formatted once per distinct flag word.
class LogRecord {
public:
    LogRecord(int level, TWString time, TWString category, TWString cls, TWString method, const TWString& message,
              TWString file, TWString line)
        : m_prefix(logLevelPrefix(level)), m_time(std::move(time)), m_category(std::move(category)),
          m_class(std::move(cls)), m_method(std::move(method)), m_message(message), m_file(std::move(file)),
          m_line(std::move(line))
    {
    }

    // The reference stays good until the next call, which may rebuild the text.
    const TWString& formatFor(int flags)
    {
        // Only the text for the latest flag word is kept. Flags of 0 always rebuild, because
        // m_flags starts at 0 with no text behind it.
        if (flags == m_flags && flags != 0 && !(flags & LogFormat::Thread))
            return m_formatted;
        m_flags = flags;
        m_formatted.clear();
        if (flags & LogFormat::SourceLine)
            m_formatted.append(m_file).append(" (").append(m_line).append("): ");
        if (flags & LogFormat::Prefix)
            m_formatted.append(m_prefix);
        if (flags & LogFormat::Category)
            m_formatted.append(m_category).append(": ");
        if (flags & LogFormat::Thread)
            m_formatted.append("thread(").append(hexText(Platform::currentOsThreadId(), 1)).append("): ");
        if (flags & LogFormat::Time)
            m_formatted.append(m_time).append(" ");
        const bool cls = flags & LogFormat::Class;
        const bool method = flags & LogFormat::Method;
        if (cls && method)
            m_formatted.append("From (").append(m_class).append("::").append(m_method).append("): ");
        else if (cls)
            m_formatted.append("From (").append(m_class).append("): ");
        else if (method)
            m_formatted.append("From (").append(m_method).append("): ");
        m_formatted.append(m_message);
        if (!m_formatted.endsWith("\n"))
            m_formatted.push_back('\n');
        return m_formatted;
    }

private:
    const TWString& m_prefix;
    TWString m_time;
    TWString m_category;
    TWString m_class;
    TWString m_method;
    // A reference, so the record must not outlive the message given to log().
    const TWString& m_message;
    TWString m_formatted;
    TWString m_file;
    TWString m_line;
    int m_flags = 0;
};

void writeToLoggers(LogRecord& record, int level, const TWString& category, bool detail)
{
    LogState& s = state();
    // Failures are only collected during the walk, since erasing needs the write lock and would
    // disturb the iteration. A null entry is noted as well, so that it is removed too.
    std::vector<const Logger*> failed;
    {
        ReadLock lock(s.registryLock);
        auto serve = [&](const TWString& key) {
            auto range = s.registry.equal_range(key);
            for (auto it = range.first; it != range.second; ++it) {
                Logger* logger = it->second.get();
                if (!logger) {
                    failed.push_back(nullptr);
                    continue;
                }
                // Bit n of the mask stands for level n, so level 3 is tested with 8.
                if (!(logger->levelMask() & (1 << level)) || !logger->takes(level, detail))
                    continue;
                if (!logger->accept(record.formatFor(logger->formatFlags()), level))
                    failed.push_back(logger);
            }
        };
        // Loggers of the message's category come first, then those under the empty one. Without
        // this test a message with no category would reach the latter twice.
        if (!category.empty())
            serve(category);
        serve(TWString());
    }
    if (failed.empty())
        return;
    // Remove what failed once, after the walk, and only what is still present, so
    // two threads that saw the same failure cannot erase an entry twice.
    WriteLock lock(s.registryLock);
    // Compares logger pointers, so a logger that failed under one category is removed from all of
    // them.
    for (auto it = s.registry.begin(); it != s.registry.end();) {
        if (std::find(failed.begin(), failed.end(), it->second.get()) != failed.end())
            it = s.registry.erase(it);
        else
            ++it;
    }
}

// The debugger-output lock; when it is gone (static destruction), output goes on
// without it after a warning.
struct DebugOutputLock {
    std::mutex mutex;
    DebugOutputLock() { alive().store(true); }
    ~DebugOutputLock() { alive().store(false); }
    static std::atomic<bool>& alive()
    {
        // Kept outside the object, so that it can be tested without touching the lock.
        static std::atomic<bool> a{false};
        return a;
    }
};

DebugOutputLock& debugOutputLock()
{
    static NeverDestroyed<DebugOutputLock> lock;
    return *lock;
}

// Made at start-up, so that only static destruction can remove it.
const bool g_debugOutputReady = (debugOutputLock(), true);

} // namespace

const TWString& logLevelPrefix(int level)
{
    // Built once; records keep a reference to the string returned.
    static const NeverDestroyed<std::array<TWString, 9>> prefixes([] {
        std::array<TWString, 9> p;
        for (int i = 0; i < 9; ++i)
            p[i] = kLevels[i].prefix;
        return p;
    }());
    return (*prefixes)[(level >= 0 && level <= 8) ? level : 3];
}

void AppLog::countLevel(int level)
{
    // An unknown level counts as an error, whereas count() gives 0 for it and log() drops the
    // message.
    if (level < 0 || level > 8)
        level = 3;
    state().counters[level].fetch_add(1, std::memory_order_relaxed);
}

unsigned AppLog::count(int level)
{
    return (level >= 0 && level <= 8) ? state().counters[level].load(std::memory_order_relaxed) : 0;
}

bool AppLog::levelEnabled(int level)
{
    const LogState& s = state();
    // A higher number is less severe, and both limits must allow it: with a threshold of 4, level
    // 5 is refused even if a logger takes level 8.
    return level <= s.highestLevel.load(std::memory_order_relaxed) && level <= s.threshold.load(std::memory_order_relaxed);
}

bool AppLog::loggingEnabled(int level)
{
    LogState& s = state();
    ReadLock lock(s.registryLock);
    return levelEnabled(level) && !s.registry.empty();
}

namespace {
// A depth and not a flag, so that nested ThreadSilence objects work. Each must end on the thread
// that made it.
thread_local int t_logSilence = 0;
thread_local bool t_toldCause = false;
} // namespace

bool AppLog::startLine()
{
    // Clears the flag for a new line and returns the enclosing line's value. The caller hands that
    // back to endLine, which restores it and tells whether markToldCause was called in between.
    return std::exchange(t_toldCause, false);
}

void AppLog::markToldCause()
{
    t_toldCause = true;
}

bool AppLog::endLine(bool enclosing)
{
    return std::exchange(t_toldCause, enclosing);
}

AppLog::ThreadSilence::ThreadSilence()
{
    ++t_logSilence;
}

AppLog::ThreadSilence::~ThreadSilence()
{
    --t_logSilence;
}

bool AppLog::threadSilenced()
{
    return t_logSilence > 0;
}

void AppLog::log(const char* className, const char* method, const TWString& message, const char* category, int level,
                 const char* sourceFile, const char* line, bool detail)
{
    // The tests that need no lock come first; loggingEnabled takes the registry lock.
    if (level < 0 || level > 8 || t_logSilence > 0 || !loggingEnabled(level))
        return;
    LogState& s = state();
    TWString cat(category);

    const unsigned period = s.rollPeriod.load(std::memory_order_relaxed);
    // A first look without the lock keeps the usual call cheap. It is repeated under rollLock,
    // because another thread may have rolled in the meantime.
    if (period != 0 && nowSeconds() >= s.nextRoll.load(std::memory_order_relaxed)) {
        MutexLock lock(s.rollLock);
        const unsigned p = s.rollPeriod.load(std::memory_order_relaxed);
        if (p != 0 && nowSeconds() >= s.nextRoll.load(std::memory_order_relaxed)) {
            rollAll();
            s.nextRoll.store(computeNextRoll(p, nowSeconds()), std::memory_order_relaxed);
        }
    }

    std::int64_t skew = getTimeSkew();
    // The skew changes only the time shown; the roll schedule uses the plain clock.
    LogRecord record(level, localTimeText(nowSeconds() + skew), cat, TWString(className), TWString(method), message,
                     TWString(sourceFile), TWString(line));
    writeToLoggers(record, level, cat, detail);
}

void AppLog::addLogger(const SmartPointer<Logger>& logger, const TWString& category)
{
    if (!logger)
        return;
    LogState& s = state();
    WriteLock lock(s.registryLock);
    const int mask = logger->levelMask();
    // Finds the highest level in the mask: a mask of 31 has bits 0 to 4, so highestLevel becomes
    // at least 4.
    for (int level = 8; level >= 0; --level) {
        if (mask & (1 << level)) {
            if (level > s.highestLevel.load(std::memory_order_relaxed))
                s.highestLevel.store(level, std::memory_order_relaxed);
            break;
        }
    }
    s.registry.emplace(category, logger);
}

TWString AppLog::countReport()
{
    StringStream text;
    text << "Count of logs by severity:";
    for (int level = 0; level <= 8; ++level) {
        const unsigned n = count(level);
        if (n > 0)
            text << kLevels[level].label << n;
    }
    text << "\n";
    return text.str();
}

void AppLog::clearLoggers(int mode, const TWString& category)
{
    // If anything of level 0 to 3 was counted, the report goes out as an error, otherwise as
    // information.
    unsigned severe = 0;
    for (int level = 0; level <= 3; ++level)
        severe += count(level);
    LogState& s = state();
    // Remembered so that closeLog can tell whether this report still holds.
    for (int level = 0; level < 5; ++level)
        s.reportedSevere[level].store(count(level), std::memory_order_relaxed);
    // The report closes the log file; the terminal has shown what mattered.
    log("AppLog", "clearLoggers", countReport(), "Log", severe > 0 ? 3 : 6, nullptr, nullptr, true);

    // Taken only after the report: log() needs this lock for reading, and the loggers must still
    // be registered to receive it.
    WriteLock lock(s.registryLock);
    // Mode 0 removes one category or, given an empty one, every named category; mode 1 removes the
    // loggers without a category; mode 2 removes all. Other modes leave the registry as it is,
    // though the report has been sent.
    switch (mode) {
    case 0:
        if (!category.empty()) {
            s.registry.erase(category);
        } else {
            for (auto it = s.registry.begin(); it != s.registry.end();)
                it = it->first.empty() ? std::next(it) : s.registry.erase(it);
        }
        break;
    case 1:
        s.registry.erase(TWString());
        break;
    case 2:
        s.registry.clear();
        break;
    default:
        break;
    }
}

void AppLog::closeLog()
{
    LogState& s = state();
    bool holds = true;
    // Compares levels 0 to 4 with the last report. The initial -1 matches no count, so the first
    // close reports; if 2 errors were reported and a third came later, it reports again.
    for (int level = 0; level < 5; ++level) {
        const long long reported = s.reportedSevere[level].load(std::memory_order_relaxed);
        holds = holds && reported == static_cast<long long>(count(level));
    }
    if (!holds) {
        clearLoggers(2, TWString());
        return;
    }
    WriteLock lock(s.registryLock);
    s.registry.clear();
}

void AppLog::setThreshold(int level)
{
    state().threshold.store(level, std::memory_order_relaxed);
}

int AppLog::threshold()
{
    return state().threshold.load(std::memory_order_relaxed);
}

int AppLog::highestLoggerLevel()
{
    return state().highestLevel.load(std::memory_order_relaxed);
}

void AppLog::setRollPeriod(unsigned seconds)
{
    LogState& s = state();
    // Period and time change together under the lock that log() holds when it tests them again.
    MutexLock lock(s.rollLock);
    s.rollPeriod.store(seconds, std::memory_order_relaxed);
    s.nextRoll.store(computeNextRoll(seconds, nowSeconds()), std::memory_order_relaxed);
}

std::int64_t AppLog::nextRollTimeFor(unsigned period, std::int64_t now)
{
    return computeNextRoll(period, now);
}

std::int64_t AppLog::nextRollTime()
{
    return state().nextRoll.load(std::memory_order_relaxed);
}

void AppLog::rollAll()
{
    LogState& s = state();
    ReadLock lock(s.registryLock);
    // A logger may be registered under several categories but must roll once. The read lock keeps
    // the plain pointers valid.
    std::vector<Logger*> rolled;
    for (auto& entry : s.registry) {
        Logger* logger = entry.second.get();
        if (!logger || std::find(rolled.begin(), rolled.end(), logger) != rolled.end())
            continue;
        rolled.push_back(logger);
        logger->roll();
    }
}

void AppLog::timeSkew(std::int64_t seconds)
{
    LogState& s = state();
    {
        // The block releases the write lock before log(), which takes the same lock for reading.
        WriteLock lock(s.registryLock);
        s.skew = seconds;
    }
    countLevel(5);
    if (levelEnabled(5)) {
        StringStream text;
        // The text shows the computer's own time, while the line's time stamp already carries the
        // new skew.
        text << "Computer time: " << localTimeText(nowSeconds()) << "  is now skewed by "
             << static_cast<long long>(seconds) << " seconds.";
        log("AppLog", "timeSkew", text.str(), "", 5, "AppLog.cpp", "651");
    }
}

std::int64_t AppLog::getTimeSkew()
{
    LogState& s = state();
    ReadLock lock(s.registryLock);
    return s.skew;
}

std::size_t AppLog::loggerCount()
{
    LogState& s = state();
    ReadLock lock(s.registryLock);
    return s.registry.size();
}

int parseLogLevelMask(const TWString& name, bool exactOnly)
{
    // An unknown name is treated as debug.
    int level = 7;
    if (name == kLevels[8].name) {
        level = 8;
    } else {
        for (int i = 0; i < 8; ++i) {
            if (name == kLevels[i].name) {
                level = i;
                break;
            }
        }
    }
    // For "warn", level 4, the exact mask is 16 and the full one 31, which covers levels 0 to 4.
    return exactOnly ? (1 << level) : ((1 << (level + 1)) - 1);
}

void debugOutput(const char* text)
{
    if (!text)
        return;
    // Before start-up has made the lock, g_debugOutputReady is still false and the lock is created
    // on first use below. Once it is true, a cleared alive flag means that the lock has been
    // destroyed.
    if (!DebugOutputLock::alive().load() && g_debugOutputReady) {
        Platform::writeDebugOutput("!!! -- DANGER OF DEADLOCK -- LOGGING AFTER SHUTDOWN -- !!! ");
        Platform::writeDebugOutput(text);
        return;
    }
    std::lock_guard<std::mutex> lock(debugOutputLock().mutex);
    Platform::writeDebugOutput(text);
}

void checkFailed(const char* text)
{
    // The failure is counted and thrown whatever the log settings; only the message depends on
    // them.
    AppLog::countLevel(4);
    if (AppLog::levelEnabled(4))
        AppLog::log("", "CHECK", TWString(text), "", 4, "tw_debug.cpp", "14");
    throw IException(3, TWString(text));
}

} // namespace TW
