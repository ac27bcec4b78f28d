/*
 * Holds the last error text and the error callback in one mutex-guarded record that the report
 * functions share, and supplies the silence block and the log call.
 */
#include "audio/AudioTypes.h"

#include "foundation/LogChannelTable.h"
#include "foundation/Mutex.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace TWAudio {

namespace {

struct ErrorReport {
    // Recursive: a callback may report again.
    TW::Mutex lock;
    char lastError[kLastErrorSize] = {};
    AudioErrorCallback callback = [](int, const char* text, int) { std::printf("%s", text); };
};

ErrorReport& errorReport()
{
    // Built on first use, so a report made during static initialisation already finds it.
    static ErrorReport report;
    return report;
}

void copyText(char* buffer, const char* text)
{
    std::strncpy(buffer, text ? text : "", kLastErrorSize - 1);
    // strncpy adds no zero when the text fills all 2047 bytes it may copy.
    buffer[kLastErrorSize - 1] = '\0';
}

} // namespace

const void* silenceBlock()
{
    static const unsigned char zeros[kSilenceBytes] = {};
    return zeros;
}

void reportAudioError(const char* text, int code)
{
    ErrorReport& r = errorReport();
    TW::MutexLock lock(r.lock);
    copyText(r.lastError, text);
    // Runs with the lock held, so reports from other threads wait until the callback returns.
    if (r.callback)
        r.callback(1, r.lastError, code);
}

const char* setAudioLastError(const char* text)
{
    ErrorReport& r = errorReport();
    TW::MutexLock lock(r.lock);
    copyText(r.lastError, text);
    return r.lastError;
}

TW::TWString audioLastError()
{
    ErrorReport& r = errorReport();
    TW::MutexLock lock(r.lock);
    // The copy is made under the lock, before another report can change the buffer.
    return TW::TWString(r.lastError);
}

AudioErrorCallback setAudioErrorCallback(AudioErrorCallback callback)
{
    ErrorReport& r = errorReport();
    TW::MutexLock lock(r.lock);
    std::swap(r.callback, callback);
    return callback;
}

void audioLog(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    TW::LogChannelTable::vprint(level, kAudioLogChannel, format, args);
    va_end(args);
}

} // namespace TWAudio
