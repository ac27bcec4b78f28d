#include "foundation/FileLogger.h"

#include "foundation/Escape.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/ThreadManager.h"
#include "platform/DebugOutput.h"
#include "platform/NeverDestroyed.h"
#include "platform/StandardError.h"

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace TW {

namespace {

SmartPointer<ALoggerRotationStrategy> datedDefault(const TWString& path)
{
    return SmartPointer<ALoggerRotationStrategy>(
        CountedPointer<DatedRotationStrategy>::adopt(new DatedRotationStrategy(path, -1)));
}

// Where the trace channels' lines go (DebugOutputToLog).
struct DebugOutputRoute {
    std::mutex lock;
    bool holding = false;
    std::string held;
    SmartPointer<FileLogger> file;
};

DebugOutputRoute& debugOutputRoute()
{
    static NeverDestroyed<DebugOutputRoute> route;
    return *route;
}

void routeDebugOutput(std::string_view text)
{
    DebugOutputRoute& route = debugOutputRoute();
    std::unique_lock lock(route.lock);
    if (route.file) {
        const SmartPointer<FileLogger> file = route.file;
        lock.unlock();
        file->write(LogLevel::Debug, TWString(text));
    } else if (route.holding && route.held.size() + text.size() <= DebugOutputToLog::kHeldBytes) {
        route.held.append(text);
    } else {
        lock.unlock();
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
}

} // namespace

// ---- FileLogger

Mutex& FileLogger::fileLogMutex()
{
    static NeverDestroyed<Mutex> mutex;
    return *mutex;
}

FileLogger::FileLogger(const TWString& path, int levelMask, int formatFlags)
    : FileLogger(path, SmartPointer<ALoggerRotationStrategy>(), levelMask, formatFlags)
{
}

FileLogger::FileLogger(const TWString& path, const SmartPointer<ALoggerRotationStrategy>& strategy, int levelMask,
                       int formatFlags)
    : Logger(levelMask, formatFlags), m_path(path), m_strategy(strategy ? strategy : datedDefault(path))
{
    MutexLock lock(fileLogMutex());
    // A strategy that rotates on attach opens the file itself.
    m_strategy->attach(this);
    if (!m_file)
        openFile();
}

FileLogger::FileLogger(std::FILE* stream, int levelMask, int formatFlags) : Logger(levelMask, formatFlags)
{
    if (stream)
        m_file = std::make_unique<StdioFile>(stream);
}

FileLogger::~FileLogger()
{
    MutexLock lock(fileLogMutex());
    if (m_strategy)
        m_strategy->detach(this);
    closeFile();
}

bool FileLogger::openFile()
{
    auto file = std::make_unique<StdioFile>();
    file->setModeChar('t');
    if (m_path.empty() || !file->open(m_path, FileAccess::Write, OpenMode::OpenAlways, SeekOrigin::End)) {
        m_file.reset();
        return false;
    }
    m_file = std::move(file);
    return true;
}

void FileLogger::closeFile()
{
    if (m_file)
        m_file->close();
    m_file.reset();
}

bool FileLogger::hasFile() const
{
    MutexLock lock(fileLogMutex());
    return m_file != nullptr;
}

bool FileLogger::writeLine(const TWString& line)
{
    const bool written = m_file->writeString(line) == line.size();
    const bool flushed = m_file->flush();
    return written && flushed;
}

bool FileLogger::write(int, const TWString& line)
{
    MutexLock lock(fileLogMutex());
    if (!m_file)
        return false;
    if (writeLine(line))
        return true;
    if (m_rotating)
        return false;
    roll();
    if (!m_file)
        return false;
    return writeLine(line);
}

void FileLogger::roll()
{
    if (m_path.empty())
        return;
    MutexLock lock(fileLogMutex());
    if (m_strategy && !m_rotating)
        m_strategy->rotate();
}

TWString FileLogger::lastRotatedName() const
{
    MutexLock lock(fileLogMutex());
    return m_strategy ? m_strategy->lastRotatedName() : TWString();
}

// ---- DebugOutputLogger

bool DebugOutputLogger::write(int, const TWString& line)
{
    debugOutput(line.c_str());
    return true;
}

// ---- StandardErrorLogger

bool StandardErrorLogger::write(int, const TWString& line)
{
    const TWString shown = escapeRawBytes(line, true);
    // The terminal's descriptor, also while a library's lines are taken aside.
    return Platform::writeStandardError(shown.std());
}

// ---- DebugOutputToLog

void DebugOutputToLog::hold()
{
    {
        std::lock_guard lock(debugOutputRoute().lock);
        debugOutputRoute().holding = true;
    }
    Platform::setDebugOutputSink(routeDebugOutput);
}

void DebugOutputToLog::toFile(const SmartPointer<FileLogger>& file)
{
    DebugOutputRoute& route = debugOutputRoute();
    std::string held;
    {
        std::lock_guard lock(route.lock);
        route.file = file;
        route.holding = false;
        held.swap(route.held);
    }
    Platform::setDebugOutputSink(file ? routeDebugOutput : std::function<void(std::string_view)>());
    if (held.empty())
        return;
    if (file)
        file->write(LogLevel::Debug, TWString(held));
    else
        std::fwrite(held.data(), 1, held.size(), stderr);
}

void DebugOutputToLog::end()
{
    toFile(SmartPointer<FileLogger>());
}

// ---- BackgroundLogger

BackgroundLogger::BackgroundLogger(const SmartPointer<Logger>& inner)
    : Logger(inner ? inner->levelMask() : 0, inner ? inner->formatFlags() : 0), m_inner(inner),
      m_policy(ThreadManager::getPolicy("BackgroundLogger"))
{
}

bool BackgroundLogger::write(int level, const TWString& line)
{
    if (!m_inner)
        return false;
    if (m_inner->levelMask() != levelMask())
        m_inner->setLevelMask(levelMask());
    if (m_inner->formatFlags() != formatFlags())
        m_inner->setFormatFlags(formatFlags());
    // After the shutdown of the thread policies nothing would run the write.
    if (m_policy->shuttingDown())
        return m_inner->write(level, line);
    Logger* inner = m_inner.get();
    m_policy->queueWork(makeBackgroundWork(
        "BackgroundLogger::logMsg", [inner, level, text = line] { inner->write(level, text); }, {},
        SmartPointer<CountedBody>(m_inner)));
    return true;
}

void BackgroundLogger::roll()
{
    if (!m_inner)
        return;
    Logger* inner = m_inner.get();
    m_policy->queueWork(makeBackgroundWork(
        "BackgroundLogger::rotate", [inner] { inner->roll(); }, {}, SmartPointer<CountedBody>(m_inner)));
}

} // namespace TW
