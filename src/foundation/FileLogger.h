#pragma once
// Log targets: a file with rotation, the debugger output, the standard error, and a
// target that moves the writes of another one onto a worker thread; and where the
// debugger output itself goes.
#include "foundation/AFile.h"
#include "foundation/AppLog.h"
#include "foundation/LoggerRotationStrategy.h"
#include "foundation/Mutex.h"
#include "foundation/ThreadPolicy.h"

#include <cstddef>
#include <cstdio>
#include <memory>

namespace TW {

// Appends lines to a file. All file log targets of the process write and rotate
// under one lock, so lines of different threads never interleave.
class FileLogger : public Logger {
public:
    // Rotated by a DatedRotationStrategy that deletes nothing.
    FileLogger(const TWString& path, int levelMask, int formatFlags);
    // A null strategy gives the dated default.
    FileLogger(const TWString& path, const SmartPointer<ALoggerRotationStrategy>& strategy, int levelMask,
               int formatFlags);
    // Over an open stream that stays the caller's; never rotates.
    FileLogger(std::FILE* stream, int levelMask, int formatFlags);
    ~FileLogger() override;

    // Rotates through the strategy.
    void roll() override;
    // A failed write rotates and tries once more; false when that fails too or when
    // there is no file (the log then drops this target).
    bool write(int level, const TWString& line) override;

    TWString lastRotatedName() const;
    const TWString& path() const { return m_path; }
    bool hasFile() const;
    ALoggerRotationStrategy* strategy() const { return m_strategy.get(); }

    // The lock shared by every file log target.
    static Mutex& fileLogMutex();

private:
    friend class RenameRotationStrategy;
    // Under the file log lock.
    bool openFile();
    void closeFile();
    bool writeLine(const TWString& line);

    std::unique_ptr<AFile> m_file;
    TWString m_path;
    SmartPointer<ALoggerRotationStrategy> m_strategy;
    // Set while the strategy rotates: a failing write then does not rotate again.
    bool m_rotating = false;
};

// The debugger output.
class DebugOutputLogger : public Logger {
public:
    DebugOutputLogger(int levelMask, int formatFlags) : Logger(levelMask, formatFlags) {}
    bool write(int level, const TWString& line) override;
};

// The standard error, where the person who started the program sees it: the line with its
// level's prefix, bytes that are no text (from files or the network) escaped. It takes the
// lines of its mask and, as the terminal, no detail lines unless detailMask names their
// level (where it stands in for a log file that cannot be written).
class StandardErrorLogger : public Logger {
public:
    explicit StandardErrorLogger(int levelMask, int detailMask = 0)
        : Logger(levelMask | detailMask, LogFormat::Prefix), m_lineMask(levelMask), m_detailMask(detailMask)
    {
    }
    bool write(int level, const TWString& line) override;
    bool takes(int level, bool detail) const override { return ((detail ? m_detailMask : m_lineMask) >> level) & 1; }

private:
    int m_lineMask;
    int m_detailMask;
};

// Hands the writes and rolls of another target to the thread policy
// "BackgroundLogger" (one worker), which runs them in order.
class BackgroundLogger : public Logger {
public:
    // Takes the inner target's mask and flags.
    explicit BackgroundLogger(const SmartPointer<Logger>& inner);

    // Queues the write and returns true; the inner result is not reported. Once the
    // policy has been shut down the inner target is written directly.
    bool write(int level, const TWString& line) override;
    void roll() override;
    bool takes(int level, bool detail) const override { return !m_inner || m_inner->takes(level, detail); }

    Logger* inner() const { return m_inner.get(); }
    ThreadPolicy* policy() const { return m_policy.get(); }

private:
    SmartPointer<Logger> m_inner;
    SmartPointer<ThreadPolicy> m_policy;
};

// The trace channels' lines (what a debugger would show: the platform's debug output)
// go into the log file, not onto the terminal of whoever started the program. Lines
// written before the log exists wait for it (up to kHeldBytes); without a log file
// they go to the standard error, as they do once the program has ended.
class DebugOutputToLog {
public:
    static constexpr std::size_t kHeldBytes = 64 * 1024;
    // From the program's start: lines wait for the log.
    static void hold();
    // The log file (null: none); the waiting lines go there first.
    static void toFile(const SmartPointer<FileLogger>& file);
    // The program's end: the lines go to the standard error again, and the file closes.
    static void end();
};

} // namespace TW
