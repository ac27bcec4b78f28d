#pragma once
// Numbered trace channels for short printf-style lines, independent of the
// main log: to the debugger output or to a file.
#include <cstdarg>
#include <cstdio>

namespace TW {

namespace ChannelMode {
constexpr int Off = 0;
constexpr int DebugOutput = 1;
constexpr int File = 2;
constexpr int DebugOutputNoTag = 4;
} // namespace ChannelMode

struct LogChannel {
    int mode = ChannelMode::Off;
    int level = 0;
    std::FILE* file = nullptr;
    char tag[11] = {};
    char name[20] = {};
    bool registered = false;
};

class LogChannelTable {
public:
    static constexpr int kChannels = 30;
    static constexpr int kMaxLine = 4096;

    static void registerChannel(int channel, const char* name, const char* tag, int mode, const char* filePath);
    // Returns the previous mode; a file that cannot be opened falls back to mode 1.
    static int setOutput(int channel, int mode, const char* filePath);
    static void setLevel(int channel, int level);
    // The scripts' "getDebugLevel": the channel's level, -1 outside 0 to 29.
    static int getDebugLevel(int channel);
    // The scripts' "setDebugLevel": sets the level and answers the previous
    // one; -1 (and no change) outside 0 to 29.
    static int setDebugLevel(int level, int channel);
    // Null above 29.
    static LogChannel* channel(int index);
    static void print(int level, int channel, const char* format, ...) __attribute__((format(printf, 3, 4)));
    static void vprint(int level, int channel, const char* format, va_list args);
    // Back to the state at start: every channel off and unregistered.
    static void reset();
};

// A line on channel 14, the release channel.
void logPrintf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// n blanks for n up to 12, 13 blanks beyond.
const char* indentString(int n);

} // namespace TW
