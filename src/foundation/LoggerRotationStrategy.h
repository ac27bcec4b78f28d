#pragma once
// How a log file is rotated: the current file is renamed (to a numbered copy in a
// folder, or to a dated name beside it) and a new file is opened under the old name.
// Rotation runs under the lock shared by all file log targets.
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"
#include "foundation/Time.h"

#include <atomic>

namespace TW {

class FileLogger;

class ALoggerRotationStrategy : public CountedBody {
public:
    explicit ALoggerRotationStrategy(const TWString& path) : m_path(path) {}

    // Renames the current file and reopens the path; true when the file was renamed.
    virtual bool rotate() = 0;
    // Queues runMaintenance on the default thread policy when maintenance is on; true
    // when nothing was queued.
    virtual bool runMaintenanceAsync();
    virtual void setMaintenance(bool enabled) { m_maintenance.store(enabled); }
    virtual bool maintenanceEnabled() { return m_maintenance.load(); }
    // Removes old files; true when it did something.
    virtual bool runMaintenance() { return !m_maintenance.load(); }

    // The logger whose file this strategy rotates (not owned).
    virtual void attach(FileLogger*) {}
    virtual void detach(const FileLogger*) {}
    // The name the last rotation gave the previous file; "" when no file was renamed.
    virtual TWString lastRotatedName() const { return TWString(); }

    const TWString& path() const { return m_path; }

protected:
    const TWString m_path;
    std::atomic<bool> m_maintenance{false};
};

// Rotation by renaming; subclasses choose the new name and make room for it.
class RenameRotationStrategy : public ALoggerRotationStrategy {
public:
    explicit RenameRotationStrategy(const TWString& path) : ALoggerRotationStrategy(path) {}

    bool rotate() override;

    // The name for the current file; false when there is none (no rotation).
    virtual bool newName(const TWString& path, TWString& name);
    // Never replaces an existing file.
    virtual bool renameFile(const TWString& from, const TWString& to, TWString& errorText, int& errorNumber);
    virtual bool prepare(const TWString& path, const TWString& newName);

    // Stores the logger and, with rotate-on-attach, rotates at once.
    void attach(FileLogger* logger) override;
    void detach(const FileLogger* logger) override;
    void setRotateOnAttach(bool rotate) { m_rotateOnAttach = rotate; }
    bool rotateOnAttach() const { return m_rotateOnAttach; }
    TWString lastRotatedName() const override;

protected:
    TWString m_lastRotatedName;
    FileLogger* m_logger = nullptr;
    bool m_rotateOnAttach = false;
};

// A fixed number of numbered copies in a folder: copy 0 is the newest
// ("<folder>/<base>.0.<extension>"), the oldest goes at each rotation.
class NumberedRotationStrategy : public RenameRotationStrategy {
public:
    // Creates the copy folder when it is missing. At least two copies are kept.
    NumberedRotationStrategy(const TWString& path, const TWString& copyFolder, int copies);

    bool newName(const TWString& path, TWString& name) override;
    // Deletes the oldest copy and shifts the others up by one.
    bool prepare(const TWString& path, const TWString& newName) override;

    TWString copyName(int n) const;
    int copies() const { return m_copies; }
    const TWString& copyFolder() const { return m_copyFolder; }

private:
    int m_copies;
    TWString m_copyFolder;
    TWString m_directory;
    TWString m_baseName;
    TWString m_extension;
};

// Old files beside the log, named by the date of the log ("<stem>.<yyyymmdd>.<n><ext>");
// maintenance deletes such files older than the age limit.
class DatedRotationStrategy : public RenameRotationStrategy {
public:
    // An age limit below one day never deletes anything.
    DatedRotationStrategy(const TWString& path, int ageLimitDays);

    bool newName(const TWString& path, TWString& name) override;
    bool runMaintenance() override;

    int ageLimitDays() const { return m_ageLimitDays; }
    const ITime& logDate() const { return m_date; }

    // The start of the local day that lies days before the day of now.
    static std::int64_t dayStartBefore(std::int64_t now, int days);

private:
    ITime m_date;
    int m_ageLimitDays;
};

} // namespace TW
