#pragma once
// The program's one log: every message goes through AppLog::log to the targets
// registered for its category and to the catch-all targets.
#include "foundation/CountedBody.h"
#include "foundation/StringStream.h"
#include "foundation/TWString.h"

#include <atomic>
#include <cstdint>

namespace TW {

namespace LogLevel {
constexpr int Emergency = 0;
constexpr int Alert = 1;
constexpr int Critical = 2;
constexpr int Error = 3;
constexpr int Warning = 4;
constexpr int Note = 5;
constexpr int Info = 6;
constexpr int Debug = 7;
constexpr int Trace = 8;
} // namespace LogLevel

namespace LogFormat {
constexpr int Prefix = 0x01;
constexpr int Time = 0x02;
constexpr int Category = 0x04;
constexpr int Class = 0x08;
constexpr int Method = 0x10;
constexpr int SourceLine = 0x20;
constexpr int Thread = 0x40;
} // namespace LogFormat

// A log target. Several threads may call write at once: targets serialise their
// own output.
class Logger : public CountedBody {
public:
    Logger(int levelMask, int formatFlags) : m_levelMask(levelMask), m_formatFlags(formatFlags) { }

    int levelMask() const { return m_levelMask.load(std::memory_order_relaxed); }
    void setLevelMask(int mask) { m_levelMask.store(mask, std::memory_order_relaxed); }
    int formatFlags() const { return m_formatFlags.load(std::memory_order_relaxed); }
    void setFormatFlags(int flags) { m_formatFlags.store(flags, std::memory_order_relaxed); }

    virtual void roll() { }
    // False: the target is broken and is dropped.
    virtual bool write(int level, const TWString& line) = 0;
    // Whether a line of the level in the mask is for this target: a detail line is for the
    // log files, and a target that shows a person what matters (the terminal) leaves it.
    virtual bool takes(int level, bool detail) const
    {
        (void)level;
        (void)detail;
        return true;
    }

    bool accept(const TWString& line, int level)
    {
        if (!(levelMask() & (1 << level)))
            return true;
        return write(level, line);
    }

private:
    std::atomic<int> m_levelMask;
    std::atomic<int> m_formatFlags;
};

class AppLog {
public:
    // While one lives, the lines of its thread are dropped: a log target that sends
    // its lines over the network must not feed itself with the lines of its sending.
    class ThreadSilence {
    public:
        ThreadSilence();
        ~ThreadSilence();
        ThreadSilence(const ThreadSilence&) = delete;
        ThreadSilence& operator=(const ThreadSilence&) = delete;
    };
    static bool threadSilenced();

    // A line that tells of a cause the person at the terminal was told already (an
    // exception marked so, formatted while the line is built) is a detail line. startLine
    // begins a line on this thread and answers the mark of an enclosing one; endLine
    // answers whether this line told such a cause and gives the enclosing mark back.
    static bool startLine();
    static void markToldCause();
    static bool endLine(bool enclosing);

    static void countLevel(int level);
    static bool levelEnabled(int level);
    static bool loggingEnabled(int level);
    // Any of the C strings may be null. line is the source line as text. A detail line
    // goes only to the targets that take detail (the log files, not the terminal).
    static void log(const char* className, const char* method, const TWString& message, const char* category, int level,
                    const char* sourceFile, const char* line, bool detail = false);

    static void addLogger(const SmartPointer<Logger>& logger, const TWString& category);
    // Mode 0: the loggers of the category (all named ones for ""); 1: the
    // catch-all ones; 2: all. Logs the count report first (a detail line).
    static void clearLoggers(int mode, const TWString& category);
    // The end of the process's log: every logger goes, after the count report unless one
    // already written still holds (no warning or worse came after it).
    static void closeLog();
    static void setThreshold(int level);
    static int threshold();
    static int highestLoggerLevel();
    static void setRollPeriod(unsigned seconds);
    static std::int64_t nextRollTime();
    // The next roll after the given time for a period: the next multiple of the
    // period from local midnight, or the next Sunday 00:00 for more than a day.
    static std::int64_t nextRollTimeFor(unsigned period, std::int64_t now);
    static void rollAll();
    static void timeSkew(std::int64_t seconds);
    static std::int64_t getTimeSkew();
    static unsigned count(int level);
    // "Count of logs by severity:" with a label and count per non-zero level.
    static TWString countReport();
    static std::size_t loggerCount();
};

// The mask of a configuration level name: that level and all more severe ones,
// or the one level when exactOnly. Unknown names give debug.
int parseLogLevelMask(const TWString& name, bool exactOnly);
const TWString& logLevelPrefix(int level);

// The debugger output, under a process-wide lock.
void debugOutput(const char* text);
inline void writeDebugOutput(const char* text)
{
    debugOutput(text);
}

// The failure path of internal checks: logs method "CHECK", throws code 3.
[[noreturn]] void checkFailed(const char* text);

// The category and class the lines of one file carry, named once at its top and given to
// TW_LOG_AT (or TW_LOG_LIMITED_AT) at each line.
struct LogSource {
    const char* category;
    const char* className;
};

} // namespace TW

#define TW_STRINGIZE_(x) #x
#define TW_STRINGIZE(x) TW_STRINGIZE_(x)
#define TW_FILE_NAME (__builtin_strrchr(__FILE__, '/') ? __builtin_strrchr(__FILE__, '/') + 1 : __FILE__)

// The log-site convention: count, test, and only then build the text.
#define TW_LOG(level, category, className, method, expr)                                                               \
    do {                                                                                                               \
        const int tw_level_ = (level);                                                                                 \
        ::TW::AppLog::countLevel(tw_level_);                                                                           \
        if (::TW::AppLog::levelEnabled(tw_level_)) {                                                                   \
            const bool tw_enclosing_ = ::TW::AppLog::startLine();                                                      \
            ::TW::StringStream tw_text_;                                                                               \
            tw_text_ << expr;                                                                                          \
            ::TW::AppLog::log(className, method, tw_text_.str(), category, tw_level_, TW_FILE_NAME,                    \
                              TW_STRINGIZE(__LINE__), ::TW::AppLog::endLine(tw_enclosing_));                           \
        }                                                                                                              \
    } while (0)

// A line for the log files only: the terminal shows what matters to the person who started
// the program, the file keeps the detail.
#define TW_LOG_DETAIL(level, category, className, method, expr)                                                        \
    do {                                                                                                               \
        const int tw_level_ = (level);                                                                                 \
        ::TW::AppLog::countLevel(tw_level_);                                                                           \
        if (::TW::AppLog::levelEnabled(tw_level_)) {                                                                   \
            ::TW::StringStream tw_text_;                                                                               \
            tw_text_ << expr;                                                                                          \
            ::TW::AppLog::log(className, method, tw_text_.str(), category, tw_level_, TW_FILE_NAME,                    \
                              TW_STRINGIZE(__LINE__), true);                                                           \
        }                                                                                                              \
    } while (0)

// TW_LOG with the category and class of a LogSource.
#define TW_LOG_AT(source, level, method, expr) TW_LOG(level, (source).category, (source).className, method, expr)

// TW_LOG_DETAIL with the category and class of a LogSource.
#define TW_LOG_DETAIL_AT(source, level, method, expr)                                                                  \
    TW_LOG_DETAIL(level, (source).category, (source).className, method, expr)

#define TW_CHECK(condition)                                                                                            \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::TW::checkFailed("Check failed: " #condition " at " __FILE__ ":" TW_STRINGIZE(__LINE__));                 \
    } while (0)
