#pragma once
// Notifications: synchronous calls from a sender to the listeners that asked for a
// named event. The sender's thread calls each listener at once.
//
// Senders and listeners know each other: a listener that is destroyed leaves every
// sender it joined, and a sender that is destroyed tells its listeners
// ("Disconnect") and forgets them, so neither ever calls the other after its death.
#include "foundation/Mutex.h"
#include "foundation/NameAtom.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace TW {

class IException;
class MNotificationSender;
class ANotifyMethod;

namespace NotificationDetail {
struct SenderCore;
}

// Built on the stack by the sender. A sender may derive a larger record from it so
// that listeners of that name find more data behind it.
struct Notification {
    Notification(NameAtom n, MNotificationSender* s) : name(n), sender(s) {}
    NameAtom name;
    MNotificationSender* sender;
};

// The name every listener receives when a sender goes away.
NameAtom disconnectNotificationName();

// Which sender went away. It may be half destroyed (its own class's members gone
// before its sender part tells the listeners), so it is only compared, never read.
class GoneSender {
public:
    explicit GoneSender(const MNotificationSender* sender) : m_sender(sender) {}
    bool is(const MNotificationSender* sender) const { return sender == m_sender; }

private:
    const MNotificationSender* m_sender;
};

// A listener. Not owned by the senders it joins.
//
// A subclass whose objects may be destroyed while another thread delivers to them
// calls disconnectAll() first in its own destructor (INotifyViaMember and
// NotifyViaFunction do), so that the object is whole until no sender can reach it.
// An owner that another thread may notify through a member listener does the same
// at the top of its destructor.
class ANotifyMethod {
public:
    ANotifyMethod() = default;
    virtual ~ANotifyMethod();
    ANotifyMethod(const ANotifyMethod&) = delete;
    ANotifyMethod& operator=(const ANotifyMethod&) = delete;

    virtual void notify(const Notification& notification) = 0;

    // Leaves every sender this listener joined. Waits while a locked sender delivers.
    void disconnectAll();
    // How many listener records of live senders name this listener.
    std::size_t senderLinkCount() const;

private:
    friend struct NotificationDetail::SenderCore;
    friend class MNotificationSender;
    friend class MNotificationSenderPriorityQ;
    void link(const std::shared_ptr<NotificationDetail::SenderCore>& core);
    void unlink(const NotificationDetail::SenderCore* core);

    mutable std::mutex m_linksMutex;
    // One entry per listener record (or timed record) that names this listener.
    std::vector<std::shared_ptr<NotificationDetail::SenderCore>> m_links;
};

// Calls a member function of its owner for the events it joined. A sender going away
// is no event of the owner's: it reaches only the gone method, when there is one.
template <class T>
class INotifyViaMember : public ANotifyMethod {
public:
    using Method = void (T::*)(const Notification&);
    using GoneMethod = void (T::*)(GoneSender);
    INotifyViaMember(T* owner, Method method, GoneMethod gone = nullptr)
        : m_owner(owner), m_method(method), m_gone(gone)
    {
    }
    ~INotifyViaMember() override { disconnectAll(); }
    void notify(const Notification& notification) override
    {
        if (!m_owner)
            return;
        if (notification.name == disconnectNotificationName()) {
            if (m_gone)
                (m_owner->*m_gone)(GoneSender(notification.sender));
        } else if (m_method) {
            (m_owner->*m_method)(notification);
        }
    }
    T* owner() const { return m_owner; }

private:
    T* m_owner;
    Method m_method;
    GoneMethod m_gone;
};

// Calls a plain function for the events it joined; a sender going away reaches only
// the gone function, when there is one.
class NotifyViaFunction : public ANotifyMethod {
public:
    using Function = void (*)(const Notification&);
    using GoneFunction = void (*)(GoneSender);
    explicit NotifyViaFunction(Function function, GoneFunction gone = nullptr) : m_function(function), m_gone(gone) {}
    ~NotifyViaFunction() override { disconnectAll(); }
    void notify(const Notification& notification) override
    {
        if (notification.name == disconnectNotificationName()) {
            if (m_gone)
                m_gone(GoneSender(notification.sender));
        } else if (m_function) {
            m_function(notification);
        }
    }

private:
    Function m_function;
    GoneFunction m_gone;
};

class ANotificationSender {
public:
    virtual ~ANotificationSender() = default;
    virtual void addListener(NameAtom name, ANotifyMethod* listener, bool notifyNow = false) = 0;
    virtual void removeListener(NameAtom name, ANotifyMethod* listener) = 0;
};

// The listener list of a sender used by one thread at a time. Listeners may add
// listeners, remove themselves or others, and notify again while a notification is
// under way; removals stay marks until the outermost walk is over.
class MNotificationSender : public ANotificationSender {
public:
    MNotificationSender();
    ~MNotificationSender() override;
    MNotificationSender(const MNotificationSender&) = delete;
    MNotificationSender& operator=(const MNotificationSender&) = delete;

    // A second record of the same name and listener is not added; notifyNow calls the
    // listener at once with a notification of that name.
    void addListener(NameAtom name, ANotifyMethod* listener, bool notifyNow = false) override;
    void removeListener(NameAtom name, ANotifyMethod* listener) override;
    virtual void notify(const Notification& notification);
    // Every listener, latest added first, receives "Disconnect" and is forgotten.
    virtual void disconnectFromListeners();

    // A notification of that name from this sender.
    void notify(NameAtom name);

    // A disabled sender delivers nothing.
    void setDisabled(bool disabled);
    bool disabled() const;
    // Records not marked removed.
    std::size_t listenerCount() const;
    // Records held, marked ones included.
    std::size_t recordCount() const;

protected:
    // A listener of notify threw: e is the IException, or what the text of a
    // std::exception, or both are null. The listeners after it are still called.
    // By default logged (error, category "RT").
    virtual void listenerFailed(const Notification& notification, const IException* e, const char* what);

    // The records and the lock live apart from the sender so that a listener that
    // is leaving never touches a sender that is gone.
    std::shared_ptr<NotificationDetail::SenderCore> m_core;
};

// The same, with a recursive lock around the four operations. Listeners run with it
// held: they may call back into this sender; other threads wait.
class MTNotificationSender : public MNotificationSender {
public:
    MTNotificationSender();
    ~MTNotificationSender() override;

    void addListener(NameAtom name, ANotifyMethod* listener, bool notifyNow = false) override;
    void removeListener(NameAtom name, ANotifyMethod* listener) override;
    void notify(const Notification& notification) override;
    void disconnectFromListeners() override;
    using MNotificationSender::notify;

    Mutex& mutex();
};

// One-shot notifications in time order (the clocks). Listeners join with
// addTimedListener; each record fires once. No lock.
class MNotificationSenderPriorityQ : public MNotificationSender {
public:
    MNotificationSenderPriorityQ() = default;
    // Queued listeners receive "Disconnect" first, earliest first.
    ~MNotificationSenderPriorityQ() override;

    // Does nothing: listeners join with a time.
    void addListener(NameAtom name, ANotifyMethod* listener, bool notifyNow = false) override;
    // Removes the queued record of that name and listener.
    void removeListener(NameAtom name, ANotifyMethod* listener) override;

    void addTimedListener(NameAtom name, std::uint32_t time, ANotifyMethod* listener);
    // Fires, earliest first, every queued record whose time is not later than time.
    void dispatchDue(std::uint32_t time, const Notification& notification);
    std::size_t queuedCount() const;
    // The earliest queued time; false when nothing is queued.
    bool nextTime(std::uint32_t& time) const;
};

} // namespace TW
