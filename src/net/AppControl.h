#pragma once
// The servant "AppControl": an operator on the network adds and removes log targets
// (files, the console streams, the debugger output, a remote log sink), sets the log
// threshold and reads or clears the dispatch metrics. Every command of its table is
// first checked against the caller: its address must be in the allow list, and
// commands that arrive as datagrams (whose source can be forged) are refused. A file
// target is a bare file name in the data folder's "logs" folder, or "stdout"/"stderr".
#include "foundation/AppLog.h"
#include "net/HostList.h"
#include "net/Interface.h"
#include "wire/Endpoint.h"

namespace TW {

class AppControl_i : public Interface {
public:
    // allowedHosts: a host list text ([AppConfig] AppControlHosts).
    explicit AppControl_i(const TWString& dataFolder, const TWString& allowedHosts = "127.0.0.0/8");

    bool handleRequest(Request* request) override;

    virtual void addCtxLogFile(const TWString& category, const TWString& file, int mask);
    virtual void addCtxLogDbg(const TWString& category, int mask);
    virtual void addCtxLogNet(const TWString& category, const Endpoint& destination, int mask);
    virtual void delCtxLog(const TWString& category);
    virtual void addLogFile(const TWString& file, int mask);
    virtual void addLogDbg(int mask);
    virtual void addLogNet(const Endpoint& destination, int mask);
    virtual void delMainLog();
    virtual void clearLog();
    virtual int maxLvl(int level);

    // "stdout", "stderr", or <data folder>/logs/<file>; anything else is refused with
    // 4 "AppControl_i::<command> - Not Authorized" and nothing is made.
    SmartPointer<Logger> makeFileTarget(const TWString& command, const TWString& file, int mask);

private:
    void verifyCaller(const TWString& command, Request* request);

    TWString m_dataFolder;
    RestrictedHost m_callers;
};

} // namespace TW
