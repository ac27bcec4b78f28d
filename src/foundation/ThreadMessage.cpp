#include "foundation/ThreadMessage.h"

#include "foundation/LogCaught.h"
#include "platform/NeverDestroyed.h"

namespace TW {

namespace {

// Made at static initialisation at the latest, and never destroyed: handlers that
// are static objects of other files may still take their sources back during exit.
[[maybe_unused]] ThreadMessageDispatcher* const g_dispatcher = &ThreadMessageDispatcher::instance();

} // namespace

ThreadMessageDispatcher& ThreadMessageDispatcher::instance()
{
    static NeverDestroyed<ThreadMessageDispatcher> dispatcher;
    return *dispatcher;
}

void ThreadMessageDispatcher::post(const CountedPointer<ThreadMessage>& message)
{
    if (!message)
        return;
    MutexLock lock(m_queueLock);
    m_queue.push_back(message);
}

int ThreadMessageDispatcher::queueLength()
{
    MutexLock lock(m_queueLock);
    return static_cast<int>(m_queue.size());
}

void ThreadMessageDispatcher::takeAll(ThreadMessageList& out)
{
    MutexLock lock(m_queueLock);
    if (out.empty()) {
        out.swap(m_queue);
        return;
    }
    for (auto& message : m_queue)
        out.push_back(std::move(message));
    m_queue.clear();
}

void ThreadMessageDispatcher::copyAll(ThreadMessageList& out)
{
    MutexLock lock(m_queueLock);
    out.insert(out.end(), m_queue.begin(), m_queue.end());
}

void ThreadMessageDispatcher::addHandler(AMThreadMessageHandler* handler, NameAtom source)
{
    if (!handler)
        return;
    MutexLock lock(m_handlerLock);
    // A multimap inserts after the equal keys: registration order within a source.
    m_handlers.emplace(source, Entry{handler, m_nextOrder++});
}

void ThreadMessageDispatcher::removeHandler(AMThreadMessageHandler* handler, NameAtom source)
{
    MutexLock lock(m_handlerLock);
    auto [it, end] = m_handlers.equal_range(source);
    while (it != end) {
        if (it->second.handler != handler) {
            ++it;
        } else if (m_dispatching) {
            // The delivery loop may stand on this entry: mark it, erase it afterwards.
            it->second.handler = nullptr;
            ++m_removedDuringDispatch;
            ++it;
        } else {
            it = m_handlers.erase(it);
        }
    }
}

int ThreadMessageDispatcher::dispatch()
{
    // Declared first so that the messages go after the handler lock is released.
    ThreadMessageList messages;
    // Taken before the queue is emptied: two dispatching threads then deliver
    // their batches one after the other, in posting order.
    MutexLock lock(m_handlerLock);
    if (m_dispatching)
        return 0;
    takeAll(messages);

    struct DispatchScope {
        ThreadMessageDispatcher& d;
        explicit DispatchScope(ThreadMessageDispatcher& dispatcher) : d(dispatcher) { d.m_dispatching = true; }
        ~DispatchScope()
        {
            d.m_dispatching = false;
            d.eraseRemoved();
        }
    } scope(*this);

    for (const auto& message : messages)
        deliver(message);
    return static_cast<int>(messages.size());
}

void ThreadMessageDispatcher::deliver(const CountedPointer<ThreadMessage>& message)
{
    // Handlers registered while this message is delivered wait for the next one.
    const std::uint64_t limit = m_nextOrder;
    deliverTo(message->source(), message, limit);
    if (!message->source().isNull())
        deliverTo(NameAtom(), message, limit);
}

void ThreadMessageDispatcher::deliverTo(NameAtom key, const CountedPointer<ThreadMessage>& message,
                                        std::uint64_t limit)
{
    // Nothing is erased while dispatching, and insertion leaves iterators valid.
    for (auto it = m_handlers.lower_bound(key); it != m_handlers.end() && it->first == key; ++it) {
        AMThreadMessageHandler* handler = it->second.handler;
        if (!handler || it->second.order >= limit)
            continue;
        callLoggingExceptions([&] { handler->handleThreadMessage(message); }, LogLevel::Error, "Thread",
                              "ThreadMessageDispatcher", "dispatch");
    }
}

void ThreadMessageDispatcher::eraseRemoved()
{
    if (m_removedDuringDispatch == 0)
        return;
    std::erase_if(m_handlers, [](const auto& item) { return item.second.handler == nullptr; });
    m_removedDuringDispatch = 0;
}

AMThreadMessageHandler::~AMThreadMessageHandler()
{
    removeAllSources();
}

void AMThreadMessageHandler::addSource(NameAtom source)
{
    ThreadMessageDispatcher& dispatcher = ThreadMessageDispatcher::instance();
    MutexLock lock(dispatcher.m_handlerLock);
    dispatcher.addHandler(this, source);
    m_sources.insert(source);
}

void AMThreadMessageHandler::removeSource(NameAtom source)
{
    ThreadMessageDispatcher& dispatcher = ThreadMessageDispatcher::instance();
    MutexLock lock(dispatcher.m_handlerLock);
    dispatcher.removeHandler(this, source);
    m_sources.erase(source);
}

void AMThreadMessageHandler::removeAllSources()
{
    ThreadMessageDispatcher& dispatcher = ThreadMessageDispatcher::instance();
    MutexLock lock(dispatcher.m_handlerLock);
    for (NameAtom source : m_sources)
        dispatcher.removeHandler(this, source);
    m_sources.clear();
}

std::set<NameAtom> AMThreadMessageHandler::sources() const
{
    MutexLock lock(ThreadMessageDispatcher::instance().m_handlerLock);
    return m_sources;
}

void postThreadMessage(NameAtom source, NameAtom name, const IVariant& value)
{
    ThreadMessageDispatcher::instance().post(makeCounted<ThreadMessage>(source, name, value));
}

void postThreadMessage(const char* source, const char* name, const IVariant& value)
{
    postThreadMessage(NameAtomTable::intern(source), NameAtomTable::intern(name), value);
}

void postThreadMessage(const TWString& source, const TWString& name, const IVariant& value)
{
    postThreadMessage(NameAtomTable::intern(source), NameAtomTable::intern(name), value);
}

int dispatchThreadMessages()
{
    return ThreadMessageDispatcher::instance().dispatch();
}

} // namespace TW
