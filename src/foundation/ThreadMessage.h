#pragma once
// Messages from any thread to the main thread. A worker posts a ThreadMessage
// (source, name, value) to the one ThreadMessageDispatcher; the main thread empties
// the queue once per frame and hands each message, in posting order, first to the
// handlers registered for its source, then to those registered for all sources
// (the null atom). Posting never waits for handlers.
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "foundation/NameAtom.h"
#include "foundation/TWString.h"
#include "foundation/Variant.h"
#include "platform/NeverDestroyed.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>

namespace TW {

// Immutable once made, so a handler may keep one beyond its call.
class ThreadMessage : public CountedBody {
public:
    ThreadMessage(NameAtom source, NameAtom name, const IVariant& value)
        : m_source(source), m_name(name), m_value(value)
    {
    }

    NameAtom source() const { return m_source; }
    NameAtom name() const { return m_name; }
    const IVariant& value() const { return m_value; }

private:
    const NameAtom m_source;
    const NameAtom m_name;
    const IVariant m_value;
};

using ThreadMessageList = std::deque<CountedPointer<ThreadMessage>>;

class AMThreadMessageHandler;

class ThreadMessageDispatcher {
public:
    static ThreadMessageDispatcher& instance();

    // Appends to the queue; any thread.
    void post(const CountedPointer<ThreadMessage>& message);
    int queueLength();
    // Moves every queued message to the end of the list.
    void takeAll(ThreadMessageList& out);
    // Appends further references to every queued message; the queue keeps them.
    void copyAll(ThreadMessageList& out);

    // The null atom stands for all sources. The same pair may be added twice and
    // is then called twice. Both wait while another thread dispatches; on the
    // dispatching thread, inside a handler, they take effect at once: a handler
    // removed there is not called again, one added there first receives the next
    // message.
    void addHandler(AMThreadMessageHandler* handler, NameAtom source);
    // Removes every entry of the source that names the handler.
    void removeHandler(AMThreadMessageHandler* handler, NameAtom source);

    // Delivers the messages queued so far on the calling thread; returns how many
    // were taken. Messages posted meanwhile wait for the next call. A call made
    // from inside a handler returns 0 and delivers nothing, so that no message
    // overtakes the one being handled.
    int dispatch();

private:
    ThreadMessageDispatcher() = default;
    friend class NeverDestroyed<ThreadMessageDispatcher>;
    friend class AMThreadMessageHandler;

    struct Entry {
        AMThreadMessageHandler* handler; // null: removed during dispatch, erased after it
        std::uint64_t order;             // registration order; later entries skip the current message
    };
    using HandlerTable = std::multimap<NameAtom, Entry>;

    void deliver(const CountedPointer<ThreadMessage>& message);
    void deliverTo(NameAtom key, const CountedPointer<ThreadMessage>& message, std::uint64_t limit);
    void eraseRemoved();

    Mutex m_queueLock;
    ThreadMessageList m_queue;
    Mutex m_handlerLock;
    HandlerTable m_handlers;
    std::uint64_t m_nextOrder = 0;
    bool m_dispatching = false;
    std::size_t m_removedDuringDispatch = 0;
};

// The receiver base. Registering a source goes through addSource so that the
// destructor can take every source back. A subclass whose handleThreadMessage uses
// its own members calls removeAllSources in its own destructor, so that no dispatch
// reaches it half destroyed.
class AMThreadMessageHandler {
public:
    AMThreadMessageHandler() = default;
    AMThreadMessageHandler(const AMThreadMessageHandler&) = delete;
    AMThreadMessageHandler& operator=(const AMThreadMessageHandler&) = delete;
    virtual ~AMThreadMessageHandler();

    // Called on the dispatching thread; true when the message was handled.
    virtual bool handleThreadMessage(const CountedPointer<ThreadMessage>& message) = 0;

    void addSource(NameAtom source);
    void addSource(const char* source) { addSource(NameAtomTable::intern(source)); }
    void removeSource(NameAtom source);
    void removeSource(const char* source) { removeSource(NameAtomTable::intern(source)); }
    void removeAllSources();
    std::set<NameAtom> sources() const;

private:
    std::set<NameAtom> m_sources; // guarded by the dispatcher's handler lock
};

// Forwards each message to a member of its owner:
// bool T::member(NameAtom source, NameAtom name, const IVariant& value).
// An owner removes the sources (or destroys this handler) before its own members
// go, as a dispatch on the main thread may otherwise reach it half destroyed.
template <class T>
class IThreadMessageHandler : public AMThreadMessageHandler {
public:
    using Member = bool (T::*)(NameAtom source, NameAtom name, const IVariant& value);

    IThreadMessageHandler(T* owner, Member member) : m_owner(owner), m_member(member) {}
    ~IThreadMessageHandler() override { removeAllSources(); }

    bool handleThreadMessage(const CountedPointer<ThreadMessage>& message) override
    {
        return (m_owner->*m_member)(message->source(), message->name(), message->value());
    }

    T* owner() const { return m_owner; }

private:
    T* m_owner;
    Member m_member;
};

void postThreadMessage(const char* source, const char* name, const IVariant& value);
void postThreadMessage(const TWString& source, const TWString& name, const IVariant& value);
void postThreadMessage(NameAtom source, NameAtom name, const IVariant& value);

// ThreadMessageDispatcher::instance().dispatch(): once per frame on the main thread.
int dispatchThreadMessages();

} // namespace TW
