#pragma once
// Runs one received request on its servant: answers "ping" for every servant that
// does not know it, turns what the servant throws into the reply's exception,
// answers unknown commands with 3075, measures the request and holds back the
// reply of a throttled caller. Nothing thrown leaves HandleRequest.
#include "foundation/Work.h"
#include "net/Interface.h"
#include "wire/IRequestConnection.h"

#include <cstdint>
#include <memory>

namespace TW {

class Request;

class DispatchWork : public Work {
public:
    // owns: the work deletes the request when it is done with it.
    DispatchWork(const InterfacePtr& servant, Request* request, bool owns);
    ~DispatchWork() override;
    DispatchWork(const DispatchWork&) = delete;
    DispatchWork& operator=(const DispatchWork&) = delete;

    void run() override { HandleRequest(); }
    bool HandleRequest();
    // Runs the request at once on the calling thread.
    static bool dispatchNow(const InterfacePtr& servant, Request* request, bool owns);
    // Whether the calling thread is in the servant of this request: a send from there
    // is the servant's own, and the work's own reply is still to come.
    static bool inServantOf(const Request* request);

private:
    void replyNow(Request& r);

    Request* m_request;
    std::unique_ptr<Request> m_owned;
    InterfacePtr m_servant;
    // Keeps the connection alive while the work waits.
    RequestConnectionPtr m_connection;
    std::int64_t m_enqueued;
};

// Sends a throttled request's reply after its delay, on the "low" policy.
class ThrottledReplyWork : public Work {
public:
    ThrottledReplyWork(const InterfacePtr& servant, Request* request, bool owns, std::int32_t seconds);
    ~ThrottledReplyWork() override;
    ThrottledReplyWork(const ThrottledReplyWork&) = delete;
    ThrottledReplyWork& operator=(const ThrottledReplyWork&) = delete;

    void run() override;

private:
    Request* m_request;
    std::unique_ptr<Request> m_owned;
    InterfacePtr m_servant;
    RequestConnectionPtr m_connection;
    std::int32_t m_seconds;
};

} // namespace TW
