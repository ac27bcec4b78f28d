/*
 * Formats short printf-style lines and sends each to the debugger output or to a file, as its
 * channel is set. The channels sit in one static table built on first use, and the functions reach
 * them through channel(), which turns a bad index into null. A channel must be registered before
 * vprint writes to it. print and logPrintf only pack their arguments for vprint, which filters by
 * level, adds the tag and writes.
 */
#include "foundation/LogChannelTable.h"

#include "foundation/AppLog.h"
#include "platform/NeverDestroyed.h"

#include <cstring>
#include <string>

namespace TW {

namespace {

struct Table {
    bool initialised = true;
    LogChannel channels[LogChannelTable::kChannels];
    ~Table()
    {
        for (auto& c : channels) {
            if (c.file)
                std::fclose(c.file);
        }
    }
};

Table& table()
{
    static NeverDestroyed<Table> t;
    return *t;
}

} // namespace

void LogChannelTable::registerChannel(int index, const char* name, const char* tag, int mode, const char* filePath)
{
    LogChannel* c = channel(index);
    if (!c || index < 0)
        return;
    // A name over 19 characters or a tag over 10 is left empty, not cut short.
    c->name[0] = '\0';
    c->tag[0] = '\0';
    if (name && std::strlen(name) < sizeof c->name)
        std::strcpy(c->name, name);
    if (tag && std::strlen(tag) < sizeof c->tag)
        std::strcpy(c->tag, tag);
    setOutput(index, mode, filePath);
    c->registered = true;
}

int LogChannelTable::setOutput(int index, int mode, const char* filePath)
{
    LogChannel* c = channel(index);
    if (!c || index < 0)
        return ChannelMode::Off;
    const int previous = c->mode;
    // Going from file to file is not handled here: the branch below closes the old handle and
    // reopens, which empties the file when the path is the same.
    if (c->file && (mode == ChannelMode::Off || (previous == ChannelMode::File && mode != previous))) {
        std::fclose(c->file);
        c->file = nullptr;
    }
    c->mode = mode;
    if (mode == ChannelMode::File) {
        if (c->file) {
            std::fclose(c->file);
            c->file = nullptr;
        }
        c->file = filePath ? std::fopen(filePath, "w") : nullptr;
        if (!c->file)
            c->mode = ChannelMode::DebugOutput;
    }
    return previous;
}

void LogChannelTable::setLevel(int index, int level)
{
    if (LogChannel* c = channel(index); c && index >= 0)
        c->level = level;
}

int LogChannelTable::getDebugLevel(int index)
{
    const LogChannel* c = channel(index);
    return c ? c->level : -1;
}

int LogChannelTable::setDebugLevel(int level, int index)
{
    LogChannel* c = channel(index);
    if (!c)
        return -1;
    const int previous = c->level;
    c->level = level;
    return previous;
}

LogChannel* LogChannelTable::channel(int index)
{
    if (index < 0 || index >= kChannels)
        return nullptr;
    return &table().channels[index];
}

void LogChannelTable::print(int level, int index, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint(level, index, format, args);
    va_end(args);
}

void LogChannelTable::vprint(int level, int index, const char* format, va_list args)
{
    Table& t = table();
    LogChannel* c = channel(index);
    if (!t.initialised || !c || !c->registered || !format)
        return;
    // Higher numbers are more detailed: a channel at level 3 prints levels 0 to 3 and drops 4.
    if (level > c->level)
        return;
    std::string line;
    if (c->mode != ChannelMode::DebugOutputNoTag && format[0] != '\0')
        line = c->tag;
    // Measuring uses up an argument list, so it runs on a copy and args stays fresh for the real
    // formatting.
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // The 2 covers the newline and the terminator: with a 10-character tag, 4084 characters of
    // text still fit. A formatting error (negative count) ends here too. The warning shows the raw
    // format, without its arguments, and goes to the debugger output whatever the mode.
    if (needed < 0 || line.size() + static_cast<std::size_t>(needed) + 2 > static_cast<std::size_t>(kMaxLine)) {
        std::string warning = "Logging request exceeds the maximum number of characters:\n    '";
        warning += format;
        warning += "'\n";
        debugOutput(warning.c_str());
        return;
    }
    const std::size_t start = line.size();
    line.resize(start + static_cast<std::size_t>(needed));
    std::vsnprintf(line.data() + start, static_cast<std::size_t>(needed) + 1, format, args);
    line.push_back('\n');
    switch (c->mode) {
    case ChannelMode::DebugOutput:
    case ChannelMode::DebugOutputNoTag:
        debugOutput(line.c_str());
        break;
    case ChannelMode::File:
        if (c->file) {
            const std::size_t written = std::fwrite(line.data(), 1, line.size(), c->file);
            std::fflush(c->file);
            // A short write turns the channel off, so later lines are dropped until setOutput is
            // called again.
            if (written < line.size()) {
                std::fclose(c->file);
                c->file = nullptr;
                c->mode = ChannelMode::Off;
            }
        }
        break;
    default:
        break;
    }
}

void LogChannelTable::reset()
{
    for (int i = 0; i < kChannels; ++i) {
        // Closes an open file first; the assignment below would lose its handle.
        setOutput(i, ChannelMode::Off, nullptr);
        LogChannel* c = channel(i);
        *c = LogChannel();
    }
}

void logPrintf(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogChannelTable::vprint(level, 14, format, args);
    va_end(args);
}

const char* indentString(int n)
{
    static const char blanks[] = "             "; // 13 blanks
    if (n < 0)
        n = 0;
    if (n > 13)
        n = 13;
    // Points into the shared array so that n blanks remain before its end: n = 3 skips 10 and
    // leaves 3.
    return blanks + (13 - n);
}

} // namespace TW
