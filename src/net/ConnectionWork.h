#pragma once
// Serves one server-side connection: waits for data, reads one request and runs it
// on its servant — on this thread under the connection's lock when the caller waits
// for the reply (so replies keep their order), on the policy named after the
// interface when it is one-way. Free mode keeps serving until the socket goes;
// pooled mode is given a whole request that the monitor's thread read, serves it and
// hands the connection back to the monitor, so that no pool thread ever waits for a
// peer's bytes. Nothing a request or a servant throws leaves start.
#include "foundation/IException.h"
#include "foundation/Work.h"
#include "net/Connection.h"
#include "wire/Request.h"

#include <memory>

namespace TW {

class IncomingRequest;

class ConnectionWork : public Work {
public:
    // Free mode waits in steps of this many seconds for data.
    static constexpr long FreeModeWait = 30;
    // The step of the items made from now on (the step before is returned); tests
    // stretch it, so that a reader left waiting on a connection shows for longer than
    // they look.
    static long setFreeModeWait(long seconds);

    ConnectionWork(const ConnectionPtr& connection, bool keepServing);
    // Serves the whole request once (pooled mode).
    ConnectionWork(const ConnectionPtr& connection, std::unique_ptr<Request> request);

    void run() override { start(); }
    bool shouldRun() override;
    void start();
    void processRequest();
    // Bytes that are not a request end the connection; false: stop serving it.
    static bool defaultRawHandler(const ConnectionPtr& connection);
    enum class ReadResult {
        // More of the message is to come: the connection goes back to the monitor.
        More,
        // The message is whole: a work item serves it.
        Whole,
        // The peer is gone or the socket failed.
        Ended,
        // Bytes that are not a request.
        Foreign,
        // A header refused, or no room in the budget.
        Refused,
        // Another thread holds the connection: it is read once that one lets it go.
        Busy,
    };
    // Pooled mode, on the monitor's thread: reads what the ready connection has of its
    // next message, without waiting (for its bytes or its lock) and at most a few pieces
    // at a time.
    static ReadResult readAvailable(const ConnectionPtr& connection, IncomingRequest& incoming);
    // A message that cannot be read ends its connection, with the lines free mode writes.
    static void messageUnreadable(const ConnectionPtr& connection, const IException& why);

private:
    // Waits for, reads and serves requests while the connection is open (free mode), or
    // looks once (a ready connection handed over whole).
    void serveWhileOpen();
    // A request read whole by the monitor: its names read, then served.
    void serveWhole(std::unique_ptr<Request> request);
    // Runs the whole request on its servant; afterwards the connection waits for the next.
    void serve(std::unique_ptr<Request> request);

    ConnectionPtr m_connection;
    long m_wait;
    std::unique_ptr<Request> m_request;
};

} // namespace TW
