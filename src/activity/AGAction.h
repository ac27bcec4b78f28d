#pragma once
// What an activity does when the walk reaches it: runs a scene ("scene"), tells a
// running scene that a parameter changed ("event"), sends a tool command ("tool"),
// calls a script method ("script") or nothing ("null"). Actions are made by kind
// through the registry and run on the main thread.
#include "activity/AGNode.h"
#include "activity/AGPool.h"
#include "foundation/CountedBody.h"
#include "foundation/MNotificationSender.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"

#include <map>

namespace TW {

class IScene;
class Request;

class AGAction : public CountedBody {
public:
    TW_AG_POOLED

    // What the action runs for the activity; whether it did its work.
    virtual bool Execute(const CountedPointer<AGNode>& activity) = 0;
    // The kind, the assignment, autoDone and the action data.
    virtual void writeTo(Request& out) const;
    // The assignment, autoDone and the action data (the kind was read by the holder).
    virtual void readFrom(Request& in);
    virtual bool Accept(AGNodeVisitor& visitor, AGVisitedSet& visited);

    const TWString& kind() const { return m_kind; }
    const TWString& assignment() const { return m_assignment; }
    void setAssignment(const TWString& text) { m_assignment = text; }
    const TWString& actionData() const { return m_actionData; }
    void setActionData(const TWString& text) { m_actionData = text; }
    bool autoDone() const { return m_autoDone; }
    void setAutoDone(bool on) { m_autoDone = on; }

    // Reads an action of the request form into the holder: the kind first, then,
    // through the holder's action or a new one of that kind, the rest.
    static void readAction(Request& in, CountedPointer<AGAction>& holder);

protected:
    AGAction(const TWString& kind, bool autoDone) : m_kind(kind), m_autoDone(autoDone) {}

private:
    TWString m_kind;
    TWString m_assignment;
    TWString m_actionData;
    bool m_autoDone = false;
};

class AGActionCreator : public CountedBody {
public:
    virtual CountedPointer<AGAction> Create() = 0;
    virtual TWString GetName() const = 0;
};

class AGActionRegistry {
public:
    // "null", "scene", "script", "tool", "event".
    static void registerAll();
    // Replaces a creator of the same name.
    static void registerCreator(const CountedPointer<AGActionCreator>& creator);
    // IException 3 "<kind> is not a registered factory!" for an unregistered kind.
    static CountedPointer<AGAction> create(const TWString& kind);
    static bool isRegistered(const TWString& kind);
    // After the last supervisor.
    static void clear();
};

class AGNullAction : public AGAction {
public:
    AGNullAction() : AGAction("null", true) {}
    bool Execute(const CountedPointer<AGNode>& activity) override;
};

// Scene and event actions: complete the activity when their scene finishes (autoDone).
class AGSceneActionBase : public AGAction {
public:
    ~AGSceneActionBase() override;
    bool listening() const { return m_registered; }

protected:
    AGSceneActionBase(const TWString& kind) : AGAction(kind, false), m_listener(this, &AGSceneActionBase::onNotify) {}
    // The scene the assignment names ("project.scene"); null when none.
    IScene* findScene() const;
    void listenForFinish();
    // Gives the scene's externs their values from the aliases; the kind-17 record.
    void giveExterns(IScene& scene, AGData& data, const char* className) const;

private:
    void onNotify(const Notification& notification);
    void stopListening();

    INotifyViaMember<AGSceneActionBase> m_listener;
    bool m_registered = false;
};

class AGSceneAction : public AGSceneActionBase {
public:
    AGSceneAction() : AGSceneActionBase("scene") {}
    bool Execute(const CountedPointer<AGNode>& activity) override;
};

class AGSceneEventAction : public AGSceneActionBase {
public:
    AGSceneEventAction() : AGSceneActionBase("event") {}
    bool Execute(const CountedPointer<AGNode>& activity) override;
};

class AGToolAction : public AGAction {
public:
    AGToolAction() : AGAction("tool", false) {}
    bool Execute(const CountedPointer<AGNode>& activity) override;
};

class AGScriptAction : public AGAction {
public:
    AGScriptAction() : AGAction("script", true) {}
    // The method the assignment names ("pkg.Class.method", the text from '(' on
    // ignored) on a new object of its class, without arguments.
    bool Execute(const CountedPointer<AGNode>& activity) override;
};

} // namespace TW
