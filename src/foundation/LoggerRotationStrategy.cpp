#include "foundation/LoggerRotationStrategy.h"

#include "foundation/FileLogger.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/IDir.h"
#include "foundation/IFile.h"
#include "foundation/IPath.h"
#include "foundation/ThreadManager.h"
#include "platform/FileAccess.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include <unistd.h>

namespace TW {

namespace {

// Room for the fixed text of a name or notice around the paths in it.
std::size_t limitFor(const TWString& a, const TWString& b = TWString(), const TWString& c = TWString())
{
    return a.size() + b.size() + c.size() + 256;
}

// The path before the last '.' that follows the last separator, and the rest from
// the dot on ("" without one).
void splitStem(const TWString& path, TWString& stem, TWString& extension)
{
    const std::size_t separator = path.find_last_of("\\/");
    const std::size_t dot = path.find_last_of('.');
    if (dot == TWString::npos || (separator != TWString::npos && dot < separator)) {
        stem = path;
        extension.clear();
        return;
    }
    stem = path.substr(0, dot);
    extension = path.substr(dot);
}

// Marks the logger as rotating for the life of the scope.
class RotatingScope {
public:
    explicit RotatingScope(bool& flag) : m_flag(flag), m_was(flag) { m_flag = true; }
    ~RotatingScope() { m_flag = m_was; }
    RotatingScope(const RotatingScope&) = delete;
    RotatingScope& operator=(const RotatingScope&) = delete;

private:
    bool& m_flag;
    bool m_was;
};

} // namespace

// ---- ALoggerRotationStrategy

bool ALoggerRotationStrategy::runMaintenanceAsync()
{
    if (!maintenanceEnabled())
        return true;
    // The work holds the strategy while it waits and runs.
    ThreadManager::getDefaultPolicy()->queueWork(makeBackgroundWork(
        "ALoggerRotationStrategy::runMaintenanceAsync", [this] { runMaintenance(); }, SmartPointer<CountedBody>(this)));
    return false;
}

// ---- RenameRotationStrategy

bool RenameRotationStrategy::newName(const TWString&, TWString&)
{
    return false;
}

bool RenameRotationStrategy::prepare(const TWString&, const TWString&)
{
    return true;
}

bool RenameRotationStrategy::renameFile(const TWString& from, const TWString& to, TWString& errorText,
                                        int& errorNumber)
{
    errno = 0;
    // Another user's log in a folder with the sticky bit (a shared data folder) cannot be
    // renamed: it is copied, and emptied in place, where its users keep writing it.
    if (Platform::stickyFolderKeeps(from.std())) {
        if (Platform::copyFile(from.std(), to.std(), true) && ::truncate(IFile::nativePath(from).c_str(), 0) == 0)
            return true;
    } else if (IFile::rename(from, to)) {
        return true;
    }
    errorNumber = errno;
    char buffer[512];
    errorText = TWString(::strerror_r(errorNumber, buffer, sizeof buffer));
    if (errorText.size() > 512)
        errorText.resize(512);
    return false;
}

void RenameRotationStrategy::attach(FileLogger* logger)
{
    MutexLock lock(FileLogger::fileLogMutex());
    m_logger = logger;
    if (m_rotateOnAttach)
        rotate();
}

void RenameRotationStrategy::detach(const FileLogger* logger)
{
    MutexLock lock(FileLogger::fileLogMutex());
    if (m_logger == logger)
        m_logger = nullptr;
}

TWString RenameRotationStrategy::lastRotatedName() const
{
    MutexLock lock(FileLogger::fileLogMutex());
    return m_lastRotatedName;
}

bool RenameRotationStrategy::rotate()
{
    MutexLock lock(FileLogger::fileLogMutex());
    if (m_path.empty() || !m_logger)
        return false;
    FileLogger& logger = *m_logger;
    RotatingScope rotating(logger.m_rotating);

    TWString name;
    if (!newName(m_path, name) || !prepare(m_path, name))
        return false;

    if (logger.m_file) {
        const TWString now = ITime::now().format("%x %X");
        logger.write(5, formatString(limitFor(m_path, name, now), "\n\nNOTIFY: %s Renaming %s to %s", now.c_str(),
                                     m_path.c_str(), name.c_str()));
    }
    logger.closeFile();

    const bool existed = IFile::exists(m_path);
    bool renamed = true;
    TWString errorText;
    int errorNumber = 0;
    if (existed)
        renamed = renameFile(m_path, name, errorText, errorNumber);

    if (logger.openFile() && !renamed)
        logger.write(4, formatString(limitFor(errorText), "\n\nWARNING: Rename error has occurred. %s (%d)\n",
                                     errorText.c_str(), errorNumber));
    // Only a file that was moved is the previous log.
    m_lastRotatedName = existed && renamed ? name : TWString();

    if (maintenanceEnabled()) {
        // The file is whole again; queueing takes the thread-policy registry lock,
        // which is never taken inside the file log lock.
        MutexUnlocker unlock(FileLogger::fileLogMutex());
        runMaintenanceAsync();
    }
    return renamed;
}

// ---- NumberedRotationStrategy

NumberedRotationStrategy::NumberedRotationStrategy(const TWString& path, const TWString& copyFolder, int copies)
    : RenameRotationStrategy(path), m_copies(std::max(copies, 2)), m_copyFolder(copyFolder),
      m_directory(IPath::directory(path)), m_baseName(IPath::baseName(path)), m_extension(IPath::extension(path))
{
    // Without the folder the copies fail to move and the log goes on in place.
    if (!m_copyFolder.empty() && !IDir::exists(m_copyFolder))
        (void)IDir::makePath(m_copyFolder);
}

TWString NumberedRotationStrategy::copyName(int n) const
{
    return formatString(limitFor(m_copyFolder, m_baseName, m_extension), "%s/%s.%d.%s", m_copyFolder.c_str(),
                        m_baseName.c_str(), n, m_extension.c_str());
}

bool NumberedRotationStrategy::newName(const TWString&, TWString& name)
{
    name = formatString(limitFor(m_copyFolder, m_baseName, m_extension), "%s/%s.0.%s", m_copyFolder.c_str(),
                        m_baseName.c_str(), m_extension.c_str());
    return true;
}

bool NumberedRotationStrategy::prepare(const TWString& path, const TWString&)
{
    if (!IFile::exists(path))
        return true;
    // A copy folder removed while the program runs comes back.
    if (!m_copyFolder.empty() && !IDir::exists(m_copyFolder))
        (void)IDir::makePath(m_copyFolder);
    const TWString oldest = copyName(m_copies - 1);
    if (IFile::exists(oldest))
        IFile::unlink(oldest);
    for (int n = m_copies - 2; n >= 0; --n) {
        const TWString copy = copyName(n);
        // A copy that cannot move keeps its number; the next one is dropped instead.
        if (IFile::exists(copy) && !IFile::rename(copy, copyName(n + 1)))
            IFile::unlink(copy);
    }
    return true;
}

// ---- DatedRotationStrategy

DatedRotationStrategy::DatedRotationStrategy(const TWString& path, int ageLimitDays)
    : RenameRotationStrategy(path), m_ageLimitDays(ageLimitDays)
{
    if (!path.empty() && IFile::exists(path))
        m_date = ITime(IFile::modificationTime(path));
}

bool DatedRotationStrategy::newName(const TWString& path, TWString& name)
{
    const TWString date = m_date.format("%Y%m%d");
    TWString stem, extension;
    splitStem(path, stem, extension);
    bool found = false;
    for (int i = 0; i < 100 && !found; ++i) {
        const TWString candidate = formatString(limitFor(stem, date, extension), "%s.%s.%d%s", stem.c_str(),
                                                date.c_str(), i, extension.c_str());
        if (!IFile::exists(candidate)) {
            name = candidate;
            found = true;
        }
    }
    m_date = ITime::now();
    return found;
}

std::int64_t DatedRotationStrategy::dayStartBefore(std::int64_t now, int days)
{
    std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_sec = 0;
    tm.tm_min = 0;
    tm.tm_hour = 0;
    tm.tm_mday -= days;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

bool DatedRotationStrategy::runMaintenance()
{
    if (m_ageLimitDays < 1)
        return false;
    const std::int64_t cutOff = dayStartBefore(ITime::now().seconds(), m_ageLimitDays);
    TWString stem, extension;
    splitStem(m_path, stem, extension);
    std::vector<TWString> files;
    IDir::listFiles(IPath::directory(stem), IPath::fileName(stem) + ".*.*" + extension, files);
    bool deleted = false;
    for (const TWString& file : files) {
        const std::int64_t modified = IFile::modificationTime(file);
        if (modified != 0 && modified < cutOff && IFile::unlink(file))
            deleted = true;
    }
    return deleted;
}

} // namespace TW
