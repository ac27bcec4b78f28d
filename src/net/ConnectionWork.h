#pragma once
// Serves one server-side connection: waits for data, reads one request and runs it
// on its servant — on this thread under the connection's lock when the caller waits
// for the reply (so replies keep their order), on the policy named after the
// interface when it is one-way. Free mode keeps serving until the socket goes;
// pooled mode serves once and hands the connection back to the monitor. Nothing a
// request or a servant throws leaves start.
#include "foundation/Work.h"
#include "net/Connection.h"

namespace TW {

class ConnectionWork : public Work {
public:
    // Free mode waits in steps of this many seconds for data.
    static constexpr long FreeModeWait = 30;

    ConnectionWork(const ConnectionPtr& connection, bool keepServing);

    void run() override { start(); }
    bool shouldRun() override;
    void start();
    void processRequest();
    // Bytes that are not a request end the connection; false: stop serving it.
    static bool defaultRawHandler(const ConnectionPtr& connection);

private:
    ConnectionPtr m_connection;
    long m_wait;
};

} // namespace TW
