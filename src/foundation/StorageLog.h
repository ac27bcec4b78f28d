#pragma once
// The log sites of the stream classes, which name their own source file and line.
#include "foundation/AppLog.h"
#include "foundation/StringStream.h"

namespace TW {

// Counts, tests, and only then lets build append the text.
template <class Build>
void logStreamSite(int level, const char* category, const char* className, const char* method, const char* file,
                   int line, Build&& build)
{
    AppLog::countLevel(level);
    if (!AppLog::levelEnabled(level))
        return;
    StringStream text;
    build(text);
    AppLog::log(className, method, text.str(), category, level, file, formatString(16, "%d", line).c_str());
}

} // namespace TW
