/*
 * Turns byte counts, durations and a process's memory figures into text. Both formatters first
 * settle the unit or style, where 0 leaves the choice to the size of the value, and then switch on
 * it. The memory report sends its byte figures through formatByteCount with unit 0, so each line
 * picks its own unit.
 */
#include "runtime/RuntimeFormat.h"

#include "foundation/StringStream.h"
#include "platform/Process.h"

#include <cmath>
#include <cstdio>

namespace TW {

TWString formatByteCount(std::uint64_t count, std::uint64_t unit)
{
    // The comparisons are strict: 1000 is still shown in B and 1001 in KB, 1000000 in KB and
    // 1000001 in MB. The unit 1048576 is never picked here; a caller has to ask for it.
    if (unit == 0)
        unit = (count > 1000000 || count > 0xFFFFFFFFull) ? 1000000 : count > 1000 ? 1000 : 1;
    const char* suffix = nullptr;
    double value = 0;
    switch (unit) {
    case 1:
        suffix = " B";
        value = static_cast<double>(count);
        break;
    case 1000:
        suffix = " KB";
        value = static_cast<double>(count) / 1000.0;
        break;
    case 1000000:
        suffix = " MB";
        value = static_cast<double>(count) / 1000000.0;
        break;
    case 1048576:
        suffix = " MB";
        value = static_cast<double>(count) * (1.0 / 1048576.0);
        break;
    default:
        return TWString();
    }
    StringStream out;
    out << value << suffix;
    return out.str();
}

TWString formatDuration(double seconds, int style)
{
    // 2.5 picks style 3 and gives "2.50 secs", 0.5 picks 2 and gives "500.00 ms", 0.000004 picks 1
    // and gives "4000 ns".
    if (style == 0)
        style = seconds >= 1.0 ? 3 : seconds >= 0.00001 ? 2 : 1;
    char buffer[64];
    switch (style) {
    case 1:
        std::snprintf(buffer, sizeof buffer, "%lld ns", std::llround(seconds * 1e9));
        break;
    case 2:
        std::snprintf(buffer, sizeof buffer, "%.2f ms", seconds * 1000.0);
        break;
    case 3:
        std::snprintf(buffer, sizeof buffer, "%.2f secs", seconds);
        break;
    case 4:
        // Adding 0.5 before the cast cuts the fraction rounds to the nearest whole rate: 0.03
        // seconds is 33.33, then 33.83, then "33 fps".
        std::snprintf(buffer, sizeof buffer, "%lld fps", static_cast<long long>(1.0 / seconds + 0.5));
        break;
    default:
        return TWString();
    }
    return TWString(buffer);
}

TWString reportMemoryUsage(int pid)
{
    Platform::ProcessMemory m;
    if (!Platform::readProcessMemory(pid, m))
        return TWString();
    StringStream out;
    out << " ==== Memory Usage for Process ID: " << pid << " ====\n";
    out << "\tPageFaultCount              " << static_cast<unsigned long long>(m.pageFaults) << "\n";
    out << "\tPeak Memory Consumption     " << formatByteCount(m.peakResident) << "\n";
    out << "\tCurrent Memory Consumption  " << formatByteCount(m.resident) << "\n";
    out << "\tQuotaPeakPagedPoolUsage     " << formatByteCount(0) << "\n";
    out << "\tQuotaPagedPoolUsage         " << formatByteCount(0) << "\n";
    out << "\tQuotaPeakNonPagedPoolUsage  " << formatByteCount(0) << "\n";
    out << "\tQuotaNonPagedPoolUsage      " << formatByteCount(0) << "\n";
    out << "\tPagefileUsage               " << formatByteCount(m.virtualSize) << "\n";
    out << "\tPeakPagefileUsage           " << formatByteCount(m.peakVirtualSize) << "\n";
    return out.str();
}

TWString reportMemoryUsage()
{
    return reportMemoryUsage(Platform::currentProcessId());
}

} // namespace TW
