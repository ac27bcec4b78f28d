#pragma once
// A log target that sends each line to a remote tool as a one-way request "NetLog" /
// "logMsg": this program's listener endpoint, then the line. An unreachable
// destination loses the lines silently; the sink stays and tries the next line.
// Meant to sit behind a BackgroundLogger, so the sending runs on its thread.
#include "foundation/AppLog.h"
#include "wire/Endpoint.h"

namespace TW {

class RemoteLogSink : public Logger {
public:
    RemoteLogSink(const Endpoint& destination, int levelMask, int formatFlags)
        : Logger(levelMask, formatFlags), m_destination(destination)
    {
    }
    // True when the line was handed to a connection. Logs nothing.
    bool write(int level, const TWString& line) override;
    const Endpoint& destination() const { return m_destination; }

private:
    Endpoint m_destination;
};

} // namespace TW
