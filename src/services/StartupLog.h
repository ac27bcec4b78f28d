#pragma once
// The first step of the network start: the main log "<cache>/Tarnwick.log" with ten
// numbered copies in "<cache>/logs", and the two reports it opens with (the computer
// and the versions). Main thread, once.
#include "foundation/FileLogger.h"
#include "foundation/TWString.h"

namespace TW {

class AppSettings;

// Reads [AppConfig] DoLogging, LogLevel, LogThreadID, AppRunning and
// LogRotationPeriod, adds the rotating file log under the empty name (the previous
// run's file moves into "logs" at once) and logs both reports. True, with the moved
// file's name in previousLog, when AppRunning says the last run did not end cleanly
// and there was a log to move. With DoLogging false: no file, no report, false. file,
// when given, gets the file log (null without one).
bool setupStartupLog(AppSettings& settings, const TWString& cacheFolder, TWString& previousLog,
                     SmartPointer<FileLogger>* file = nullptr);

// The verdict on a system by its family and code: the log level (6 fine, 5 warn, 3
// unsupported) and the text appended to the report. Only Windows versions are judged.
int osVerdict(int family, int code, TWString& text);

// The report on this computer for the drive of a folder ("" the current one); level
// gets the level it is logged at.
TWString systemReport(const TWString& folder, int& level);
void logSystemReport();

TWString versionReport();
void logVersionReport();

} // namespace TW
