/*
 * Runs a received request on its servant, inline or from a queue, and turns the result into a
 * reply, log lines and a metrics record. HandleRequest keeps a fixed order: dispatch, write any
 * exception into the request, record, and only then reply, since the request may be reused or gone
 * once its reply is under way. A throttled request is handed to a ThrottledReplyWork, which waits
 * and then sends it. One-way requests take the same path up to the reply, which is left out for
 * them.
 */
#include "net/DispatchWork.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "foundation/Thread.h"
#include "foundation/ThreadManager.h"
#include "net/DispatchMetrics.h"
#include "net/NetApp.h"
#include "wire/NetError.h"
#include "wire/Request.h"

#include <climits>
#include <exception>
#include <utility>

// The failures of a peer's requests go through the limiter: a peer can repeat them at will.
constexpr TW::LogSource kDispatchWorkLog{"Net", "DispatchWork"};

namespace TW {

namespace {

std::int32_t elapsedSince(std::int64_t start)
{
    // Capped at INT_MAX, about 24.8 days in milliseconds. A plain cast could turn a longer time
    // negative, and the metrics would count it as fast.
    const std::int64_t ms = dispatchClockMilliseconds() - start;
    return static_cast<std::int32_t>(ms > INT_MAX ? INT_MAX : ms);
}

// The request whose servant runs on this thread (servants may dispatch others inline).
thread_local const Request* t_servantRequest = nullptr;

// Reads the request, so it must run before the request is handed over or its reply is sent.
TWString dispatchEndpointText(const Request& r)
{
    const Endpoint e = r.getEndpoint();
    StringStream s;
    s << e.host() << ":" << e.port();
    return s.str();
}

} // namespace

// The priority is asked for while the base class is built, hence the null tests here. A work
// without servant or request can be built, but HandleRequest does nothing with it. The queue time
// starts at this construction.
DispatchWork::DispatchWork(const InterfacePtr& servant, Request* request, bool owns)
    : Work(false, servant && request ? servant->getPriority(request) : 0), m_request(request), m_servant(servant),
      m_enqueued(dispatchClockMilliseconds())
{
    // m_request is used in either case; m_owned only decides whether the request is deleted along
    // with the work.
    if (owns)
        m_owned.reset(request);
    if (request)
        m_connection = request->connection();
}

// Defined here because the header only declares Request, and deleting it through unique_ptr needs
// the full type.
DispatchWork::~DispatchWork() = default;

bool DispatchWork::inServantOf(const Request* request)
{
    // The null test matters: outside any servant the thread's pointer is null too, and a null
    // request would otherwise match.
    return request && t_servantRequest == request;
}

bool DispatchWork::dispatchNow(const InterfacePtr& servant, Request* request, bool owns)
{
    // The work ends with this call. With owns set, the caller must not touch the request
    // afterwards, whatever the answer.
    const auto work = makeCounted<DispatchWork>(servant, request, owns);
    return work->HandleRequest();
}

void DispatchWork::replyNow(Request& r)
{
    // A reply that cannot be sent only concerns the connection: the caller is gone, which
    // a caller done with its answers (a push download's client) does in good order.
    try {
        r.send();
    } catch (const IException& e) {
        // A peer that goes before its answer does so at will.
        TW_LOG_LIMITED_AT(kDispatchWorkLog, logKindOf(e), LogLevel::Debug, "HandleRequest",
                          "Caught " << e.toString() << " sending the reply to " << dispatchEndpointText(r));
    } catch (const std::exception& e) {
        TW_LOG_LIMITED_AT(kDispatchWorkLog, 0, LogLevel::Warning, "HandleRequest",
                          "Caught std::exception " << e.what() << " sending the reply to " << dispatchEndpointText(r));
    }
}

bool DispatchWork::HandleRequest()
{
    Request* r = m_request;
    // The only path that answers false, with nothing recorded or sent. An unknown command still
    // answers true, because it has been dealt with.
    if (!r || !m_servant)
        return false;
    const std::int64_t start = dispatchClockMilliseconds();
    const std::int32_t queueMs = m_enqueued != 0 ? static_cast<std::int32_t>(start - m_enqueued) : 0;
    // Both texts only for log lines, which most requests write none of.
    const auto endpoint = [r] { return dispatchEndpointText(*r); };
    const auto call = [r] { return r->interfaceName() + "::" + r->commandName(); };
    if (NetApp::trace())
        TW_LOG_AT(kDispatchWorkLog, LogLevel::Debug, "HandleRequest", endpoint() << " " << call());

    ThrottleRecord throttle;
    bool handled = false;
    int status = DispatchMetrics::Ok;
    // Read once before the servant runs, so that all later branches decide alike, whatever the
    // servant does to the request.
    const bool replyExpected = r->replyExpected();
    try {
        // Marks the request as being in its servant and puts the former one back on every way out,
        // also when the servant throws. If the servant of A dispatches B inline, the pointer goes
        // from A to B and back to A. As the guard lives inside the try block, the mark is gone
        // before a catch block runs or the reply is sent, so inServantOf tells the two sends
        // apart.
        struct InServant {
            const Request* before;
            explicit InServant(const Request* r) : before(std::exchange(t_servantRequest, r)) {}
            ~InServant() { t_servantRequest = before; }
            InServant(const InServant&) = delete;
            InServant& operator=(const InServant&) = delete;
        } inServant(r);
        handled = m_servant->dispatch(r, &throttle);
        // Tried only after the servant has declined, so a servant with its own "ping" keeps it.
        if (!handled && r->commandName() == "ping") {
            handled = true;
            // A ping may carry a value: one is read and dropped. With the end marker next there is
            // nothing to read.
            if (r->peekType() != Request::TagEnd) {
                IVariant ignored;
                *r >> ignored;
            }
            if (replyExpected) {
                r->resetBuffer();
                *r << ITime::now();
            }
        }
    } catch (const IException& e) {
        // An exception is an answer as well. Without this the request would go on to the unknown
        // command reply below.
        handled = true;
        status = DispatchMetrics::ServantException;
        if (replyExpected) {
            // Drops whatever the servant had already written, so that the reply holds the
            // exception alone.
            r->resetBuffer();
            *r << e;
            TW_LOG_LIMITED_AT(kDispatchWorkLog, logKindOf(e), LogLevel::Note, "HandleRequest",
                              "Returning " << e.toString() << " to caller (" << endpoint() << ") while calling "
                                           << call());
        } else {
            TW_LOG_LIMITED_AT(kDispatchWorkLog, logKindOf(e), LogLevel::Note, "HandleRequest",
                              "Caught " << e.toString() << ", but " << call() << " is a one-way. From: " << endpoint());
        }
    } catch (...) {
        // Anything that is not an IException lands here, std::exception included. The caller gets
        // one general text, and what was thrown is not logged.
        handled = true;
        status = DispatchMetrics::UnknownException;
        if (replyExpected) {
            r->resetBuffer();
            *r << IException(ErrorCode::General, "Unknown exception on server");
            TW_LOG_LIMITED_AT(kDispatchWorkLog, 0, LogLevel::Error, "HandleRequest",
                              "Caught unknown exception while processing "
                                  << call() << " request from " << endpoint()
                                  << "! Returning unknown exception to caller.");
        } else {
            TW_LOG_LIMITED_AT(kDispatchWorkLog, 0, LogLevel::Error, "HandleRequest",
                              "Caught unknown exception on one-way request " << call() << " from " << endpoint());
        }
    }
    // Comes after the catch blocks on purpose: a servant that sets the throttle and then throws is
    // counted as throttled, not as an exception.
    if (throttle.set())
        status = DispatchMetrics::Throttled;
    try {
        DispatchMetrics::instance().record(r->interfaceName(), r->commandName(), elapsedSince(start), queueMs,
                                           status);
    } catch (...) {
        // Counting must never cost the caller its reply.
    }

    if (handled) {
        // A one-way request ends here even when throttled, as there is no reply to hold back.
        if (!replyExpected)
            return true;
        if (throttle.set()) {
            // Taken now: once queued, the delayed reply owns the request.
            const TWString from = endpoint();
            // A servant throttles a peer that asks too often: the peer asks at will.
            if (throttle.seconds >= 1)
                TW_LOG_LIMITED_AT(kDispatchWorkLog, 0, LogLevel::Info, "HandleRequest",
                                  "Throttling " << r->interfaceName() << "." << r->commandName() << " from " << from
                                                << " for " << throttle.seconds << " seconds");
            if (throttle.blacklist)
                TW_LOG_LIMITED_AT(kDispatchWorkLog, 0, LogLevel::Warning, "HandleRequest",
                                  "TODO: Not implemented: Blacklisting " << r->interfaceName() << "."
                                                                         << r->commandName() << " from " << from);
            // A blacklisted request without throttle seconds gets no reply.
            if (throttle.seconds != 0) {
                // Noted before the release, which empties m_owned; the delayed work needs to know
                // whether it has to delete the request.
                const bool owns = m_owned != nullptr;
                (void)m_owned.release();
                // From here the request belongs to the delayed reply, which may send and delete it
                // on another thread at once. This work must not reach it again.
                m_request = nullptr;
                try {
                    // If this throws, the request has already left this work, so no reply is sent
                    // from here; the failure is only logged.
                    ThreadManager::getPolicy("low")->queueWork(
                        makeCounted<ThrottledReplyWork>(m_servant, r, owns, throttle.seconds));
                } catch (const IException& e) {
                    TW_LOG_AT(kDispatchWorkLog, LogLevel::Warning, "HandleRequest",
                              "Caught " << e.toString() << " delaying the reply to " << from);
                }
            }
            return true;
        }
        replyNow(*r);
        return true;
    }

    // Reached only when the servant declined without throwing and the command was not "ping": all
    // other cases have set handled.
    const IException e(NetError::UnknownCommand, call() + " not found");
    if (replyExpected) {
        // Taken first: once the reply is on its way, a completion-style request may be
        // reading the next message.
        const TWString at = endpoint();
        r->resetBuffer();
        *r << e;
        replyNow(*r);
        TW_LOG_LIMITED_AT(kDispatchWorkLog, 0, LogLevel::Info, "HandleRequest",
                          "Creating " << e.toString() << " and returning to caller at " << at);
    } else {
        TW_LOG_LIMITED_AT(kDispatchWorkLog, 0, LogLevel::Note, "HandleRequest",
                          "Creating " << e.toString() << ", but not returning a one-way." << endpoint());
    }
    return true;
}

// Takes its own reference to the connection, because the work that handed the request over is
// usually gone before the delay ends.
ThrottledReplyWork::ThrottledReplyWork(const InterfacePtr& servant, Request* request, bool owns,
                                       std::int32_t seconds)
    : Work(false, 0), m_request(request), m_servant(servant), m_seconds(seconds)
{
    if (owns)
        m_owned.reset(request);
    if (request)
        m_connection = request->connection();
}

ThrottledReplyWork::~ThrottledReplyWork() = default;

void ThrottledReplyWork::run()
{
    // A negative number of seconds also gets here and means no wait. Cast to unsigned without this
    // test, -1 would become an enormous delay. The sleep occupies the thread that runs the work
    // for its whole length.
    if (m_seconds > 0)
        Thread::sleep(static_cast<std::uint64_t>(m_seconds), 0);
    if (m_request)
        m_request->send();
}

} // namespace TW
