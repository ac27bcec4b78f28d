#pragma once
// Graphs built in code for the activity, graph-definition and deferral tests: nodes
// of the user 7, an action that records what it ran, and a definition stub.
#include "RecordingSupervisor.h"
#include "activity/AActivityDefinition.h"
#include "activity/AGAction.h"
#include "activity/IActivityGraphDefinition.h"
#include "activity/IJoinNode.h"
#include "foundation/ThreadMessage.h"
#include "support/TestLog.h"

#include <string>
#include <vector>

namespace ActivityTest {

inline constexpr std::int32_t kGraphUser = 7;

// Appends "run <node>" to its journal and answers true.
class RecordingAction : public AGAction {
public:
    explicit RecordingAction(std::vector<std::string>& journal) : AGAction("null", false), m_journal(&journal) {}
    bool Execute(const CountedPointer<AGNode>& activity) override
    {
        m_journal->push_back("run " + activity->GetName().std());
        return true;
    }

private:
    std::vector<std::string>* m_journal;
};

inline CountedPointer<IJoinNode> makeJoin(std::int32_t kind, const char* name = "")
{
    auto node = makeCounted<IJoinNode>(kind);
    node->SetName(name);
    node->SetUserOid(kGraphUser);
    return node;
}

inline CountedPointer<IActivityDefinition> makeActivityDefinition(const char* name)
{
    return makeCounted<IActivityDefinition>(TWString(name), TWString(std::string(name) + " text"));
}

// An activity of that name with a definition of the same name (none when withDefinition is false).
inline CountedPointer<IActivity> makeActivity(const char* name, bool withDefinition = true)
{
    auto node = makeCounted<IActivity>();
    node->SetName(name);
    node->SetUserOid(kGraphUser);
    if (withDefinition)
        node->SetDefinition(makeActivityDefinition(name));
    return node;
}

inline CountedPointer<IActivityGraph> makeGraph(const char* name, const CountedPointer<IActivityGraphDefinition>& def)
{
    auto node = makeCounted<IActivityGraph>();
    node->SetName(name);
    node->SetUserOid(kGraphUser);
    node->SetDefinition(def);
    return node;
}

inline CountedPointer<IActivityGraphDefinition> makeGraphDefinition(const char* name, std::int32_t oid = 0)
{
    auto def = makeCounted<IActivityGraphDefinition>(TWString(name), TWString(), TWString("AG"), oid);
    def->SetUserOid(kGraphUser);
    return def;
}

// A definition that has not been loaded yet.
inline CountedPointer<IActivityGraphDefinition> makeStub(const char* name, std::int32_t oid)
{
    auto def = makeGraphDefinition(name, oid);
    def->SetDefer(true);
    def->SetDeferred(true);
    return def;
}

// A start join leading to the node, added to the definition under the name.
inline CountedPointer<IJoinNode> addStart(IActivityGraphDefinition& def, const char* name,
                                          const CountedPointer<AGNode>& first)
{
    auto start = makeJoin(IJoinNode::Start, name);
    start->AddFollower(first);
    def.AddStartPoint(TWString(name), start);
    return start;
}

// Names of the nodes of a list, in order.
inline std::vector<std::string> namesOf(const AGNodeList& list)
{
    std::vector<std::string> names;
    for (const auto& node : list)
        names.push_back(node->GetName().std());
    return names;
}

// The level of the first captured line holding the text; -1 when none does.
inline int levelOf(const TWTest::CapturingLogger& log, const std::string& text)
{
    const std::vector<std::string> lines = log.lines();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return log.levels()[i];
    return -1;
}

// The thread messages of the source "Super", as "name value" lines, taken on the
// calling thread (the test's main thread).
class SuperMessages {
public:
    SuperMessages()
    {
        dispatchThreadMessages();
        handler.addSource("Super");
    }
    ~SuperMessages() { dispatchThreadMessages(); }
    std::vector<std::string> take()
    {
        dispatchThreadMessages();
        return std::exchange(lines, {});
    }
    bool onMessage(NameAtom, NameAtom name, const IVariant& value)
    {
        TWString text;
        if (value.type() == IVariant::TDictionary)
            value.toDictionary()->dump(text);
        else
            text = value.toString();
        lines.push_back(std::string(name.c_str()) + " " + text.std());
        return true;
    }

    std::vector<std::string> lines;
    IThreadMessageHandler<SuperMessages> handler{this, &SuperMessages::onMessage};
};

} // namespace ActivityTest
