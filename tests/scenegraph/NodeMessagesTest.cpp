// Messages from nodes to their ancestors, activation of subtrees, the count of
// synchronised tasks, notifications and the script handlers of a node's scene.
#include "SceneTestDoubles.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneGraphNames.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

// A group that notes every message and notification that reaches it.
class RecordingGroup : public MGroup {
public:
    explicit RecordingGroup(const char* name) : MGroup(name) {}
    // The entry is noted before the base class handles the message, so it is there even when the
    // message goes no further up. Its form is code, origin name and the name of the first value's
    // property, as in "10003 leaf Visible"; "-" stands for a missing origin, and a message without
    // values ends after the name.
    void HandleChildMessage(NodeMessage& message) override
    {
        seen.push_back(std::to_string(message.code) + " " + (message.origin ? message.origin->name().text() : "-") +
                       (message.values && !message.values->empty() ? " " + message.values->values()[0].descriptor->name().text()
                                                                    : std::string()));
        MGroup::HandleChildMessage(message);
    }
    void BubbleNotification(SceneNotification& notification) override
    {
        // Noted before the base class passes it on, so a notification that stops at this group
        // still shows up in its notes.
        notes.push_back(notification.name.text());
        MGroup::BubbleNotification(notification);
    }
    // Compares whole entries, so counting "10006 g" does not pick up "10003 g Finished". The list
    // grows until a test clears it.
    int count(const std::string& entry) const { return static_cast<int>(std::count(seen.begin(), seen.end(), entry)); }
    std::vector<std::string> seen;
    std::vector<std::string> notes;
};

// A screen component for the ancestor queries.
class ComponentGroup : public MGroup {
public:
    explicit ComponentGroup(const char* name) : MGroup(name) {}
    int QueryInterface(std::int32_t kind, void** out) override
    {
        if (kind != QueryKind::ScreenComponent)
            return MGroup::QueryInterface(kind, out);
        *out = static_cast<ISceneGNode*>(this);
        // Zero is the answer for a query that was met. The cast above matters because the pointer
        // travels as void*: a caller can only read it back as the type that was stored.
        return 0;
    }
};

} // namespace

TEST(NodeMessages, PropertyChangesReachActiveAncestors)
{
    RecordingGroup root("root");
    RecordingGroup* mid = new RecordingGroup("mid");
    LeafNode* leaf = new LeafNode("leaf");
    root.AddChild(mid);
    mid->AddChild(leaf);

    leaf->SetVisible(false); // nothing is active yet
    EXPECT_TRUE(root.seen.empty());

    // Activation sends messages of its own, so both lists are cleared afterwards to leave only
    // what the visibility change causes.
    root.onActiveTraversal(true);
    root.seen.clear();
    mid->seen.clear();
    leaf->SetVisible(true);
    EXPECT_EQ(mid->seen, std::vector<std::string>{"10003 leaf Visible"});
    EXPECT_EQ(root.seen, std::vector<std::string>{"10003 leaf Visible"});

    root.seen.clear();
    mid->AddChild(new LeafNode("late"));
    // A child added to an active group is activated first and reported as added second, so its
    // Active change comes before the 10000 entry.
    EXPECT_EQ(root.seen, (std::vector<std::string>{"10003 late Active", "10000 late"}));
    root.seen.clear();
    ISceneGNode* late = mid->GetChild(-1);
    mid->RemoveChildAt(-1, true);
    // Removal is the single message here: the node ends up inactive, but no Active change for it
    // reaches the root.
    EXPECT_EQ(root.seen, std::vector<std::string>{"10001 late"});
    EXPECT_FALSE(late->isActive());
    // Once removed, the node no longer goes with its group, so the test has to delete it.
    delete late;

    // Inactive subtrees drop what reaches them.
    root.onActiveTraversal(false);
    root.seen.clear();
    leaf->SetVisible(false);
    EXPECT_TRUE(root.seen.empty());
}

TEST(NodeMessages, ActivationOrderFollowsGroupActivateTopDown)
{
    for (bool topDown : {true, false}) {
        // Declared before the group because the children keep a reference to it; locals are
        // destroyed in reverse order, so the list outlives them.
        std::vector<std::string> order;
        MGroup g("g");
        g.setBaseflag(BaseFlag::GroupActivateTopDown, topDown);
        struct Noting : LeafNode {
            Noting(const char* n, std::vector<std::string>& o) : LeafNode(n), order(o) {}
            bool onActiveTraversal(bool active) override
            {
                // Deactivation passes through here too and adds names again, which is why the
                // order is checked before the group is switched off.
                order.push_back(name().text());
                return LeafNode::onActiveTraversal(active);
            }
            std::vector<std::string>& order;
        };
        g.AddChild(new Noting("a", order));
        g.AddChild(new Noting("b", order));
        g.onActiveTraversal(true);
        EXPECT_EQ(order, topDown ? (std::vector<std::string>{"a", "b"}) : (std::vector<std::string>{"b", "a"}));
        g.onActiveTraversal(false);
    }
}

TEST(NodeMessages, GroupWithoutTasksFinishesDuringActivationOnce)
{
    RecordingGroup root("root");
    MGroup* g = new MGroup("g");
    root.AddChild(g);
    g->AddChild(new LeafNode("leaf"));
    root.onActiveTraversal(true);
    // With only a plain leaf below it, g has nothing to wait for: its 10006 is sent within the
    // activation call, and the counts of g and root are both back at zero when that call returns.
    EXPECT_EQ(root.count("10006 g"), 1);
    EXPECT_EQ(root.count("10004 g"), 1);
    EXPECT_EQ(g->getSyncCount(), 0);
    EXPECT_EQ(root.getSyncCount(), 0);
    // Its Finished change stopped at the root group and went no further up.
    EXPECT_EQ(root.count("10003 g Finished"), 1);
}

TEST(NodeMessages, TaskCountFinishesTheGroupOnce)
{
    RecordingGroup root("root");
    MGroup* g = new MGroup("g");
    TaskNode* t1 = new TaskNode("t1");
    TaskNode* t2 = new TaskNode("t2");
    root.AddChild(g);
    g->AddChild(t1);
    g->AddChild(t2);
    root.onActiveTraversal(true);
    // Activation counts each of the two task nodes, and each first finish() takes one off: 2, then
    // 1, then 0. Only the step to 0 sends the group's own 10006 to the root.
    EXPECT_EQ(g->getSyncCount(), 2);
    PropertyValueList finished;
    ASSERT_EQ(g->GetProperty(prop(PropId::Finished), finished, 0), 1);
    EXPECT_TRUE(finished[0].value.toBool()); // tasks still running
    EXPECT_EQ(root.count("10006 g"), 0);

    t1->finish();
    EXPECT_EQ(g->getSyncCount(), 1);
    t2->finish();
    EXPECT_EQ(g->getSyncCount(), 0);
    EXPECT_EQ(root.count("10006 g"), 1);
    EXPECT_EQ(root.getSyncCount(), 0);
    t1->finish(); // a third report changes nothing
    EXPECT_EQ(g->getSyncCount(), 0);
    EXPECT_EQ(root.count("10006 g"), 1);

    root.onActiveTraversal(false);
    EXPECT_FALSE(t1->isActive());
    EXPECT_EQ(g->getSyncCount(), 0);
}

TEST(NodeMessages, TaskMessagesAndOnFinishedHandlers)
{
    TestRuntime runtime;
    TestFile scene(NodeClassId::IScene, "scene");
    RecordingGroup* parent = new RecordingGroup("parent");
    scene.AddChild(parent);

    // Without SendOnFinished nothing reaches the parent.
    LeafNode* quiet = new LeafNode("quiet");
    parent->AddChild(quiet);
    parent->onActiveTraversal(true);
    parent->seen.clear();
    // True means that no handler consumed the signal, not that a message was sent; the parent's
    // empty list shows that none was.
    EXPECT_TRUE(quiet->SignalTaskFinished(1));
    EXPECT_TRUE(parent->seen.empty());

    // A handler that answers true consumes the message.
    TaskNode* task = new TaskNode("task");
    parent->AddChild(task);
    // The binding decides the names under which handlers are looked up: number 3 gives the prefix
    // MD, so the handler for a finished task is MDOnFinished.
    task->bindToScene(3, &scene);
    ASSERT_EQ(task->handlerPrefix().text(), "MD");
    IVariant answer(true);
    // The lambda holds answer by reference, so assigning to it later changes the reply without
    // registering the handler again.
    runtime.handlers["MDOnFinished"] = [&](const std::vector<IVariant>&) { return answer; };
    parent->seen.clear();
    EXPECT_FALSE(task->finish());
    EXPECT_TRUE(parent->seen.empty());
    ASSERT_EQ(runtime.calls.size(), 1u);
    // This refers into the runtime's list of calls, so everything read through it comes before the
    // next finish(), which runs the handler again.
    const TestRuntime::Call& call = runtime.calls[0];
    EXPECT_EQ(call.method, "MDOnFinished");
    EXPECT_EQ(call.flags, 1);
    ASSERT_EQ(call.args.size(), 3u);
    EXPECT_EQ(nodeFromValue(call.args[0]), task);
    EXPECT_TRUE(call.args[1].isNull()); // the reason is no node
    EXPECT_EQ(nodeFromValue(call.args[2]), task);

    answer = IVariant(); // any other answer lets it go on
    EXPECT_TRUE(task->finish());
    EXPECT_EQ(parent->count("10006 task"), 1);
}

TEST(NodeMessages, GroupScriptHandlersSeeChildTasksAndNotifications)
{
    TestRuntime runtime;
    TestFile scene(NodeClassId::IScene, "scene");
    RecordingGroup* top = new RecordingGroup("top");
    MGroup* g = new MGroup("g");
    TaskNode* t = new TaskNode("t");
    scene.AddChild(top);
    top->AddChild(g);
    g->AddChild(t);
    g->setBaseflag(BaseFlag::ScriptHandlers, true);
    g->bindToScene(0x2A, &scene);
    std::vector<std::vector<IVariant>> finished;
    // The arguments are copied for checking after the calls, and the null answer lets each message
    // go on upwards.
    runtime.handlers["MKCOnFinished"] = [&](const std::vector<IVariant>& args) {
        finished.push_back(args);
        return IVariant();
    };
    top->onActiveTraversal(true);
    t->finish();
    // One finish() causes both calls: t reports to g, whose count then drops to zero, so g
    // finishes as well. The argument at index 2 names the node that finished, t first and then g.
    ASSERT_EQ(finished.size(), 2u); // the child's task, then the group's own
    EXPECT_EQ(nodeFromValue(finished[0][0]), g);
    EXPECT_EQ(finished[0][1].toInt(), 2);
    EXPECT_EQ(nodeFromValue(finished[0][2]), t);
    EXPECT_EQ(nodeFromValue(finished[1][2]), g);
    EXPECT_EQ(top->count("10006 g"), 1);

    SceneNotification note;
    note.name = atom("hello");
    note.sender = t;
    note.origin = t;
    note.count = 3;
    note.data = IVariant("payload");
    IVariant stop(true);
    // These checks run for both notifications, so the second pass also shows that the first left
    // name, sender, count and data as they were. The value of stop is read at each call: true
    // keeps the notification from top, false lets it through.
    runtime.handlers["MKCOnMessage"] = [&](const std::vector<IVariant>& args) {
        EXPECT_EQ(nodeFromValue(args[0]), g);
        EXPECT_EQ(args[1].toString(), "hello");
        EXPECT_EQ(nodeFromValue(args[2]), t);
        EXPECT_EQ(args[3].toInt(), 3);
        EXPECT_EQ(args[4].toString(), "payload");
        return stop;
    };
    t->BubbleNotification(note);
    EXPECT_TRUE(top->notes.empty());
    stop = IVariant(false);
    t->BubbleNotification(note);
    EXPECT_EQ(top->notes, std::vector<std::string>{"hello"});
    EXPECT_EQ(note.sender, t); // restored after passing it on
}

TEST(NodeMessages, NotificationsBubbleUp)
{
    RecordingGroup root("root");
    MGroup* g = new MGroup("g");
    LeafNode* leaf = new LeafNode("leaf");
    root.AddChild(g);
    g->AddChild(leaf);
    // The last column is the expected result. "_animator_finished" with a count of 0 stops below
    // the root but passes with a count of 1, while "ping" passes even with 0 unless continues is
    // false.
    struct Case {
        const char* name;
        int count;
        bool continues;
        bool reachesRoot;
    } cases[] = {
        {"ping", 0, true, true},
        {"_animator_finished", 0, true, false},
        {"_animator_finished", 1, true, true},
        {"ping", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.notes.clear();
        // Built anew for each case, so nothing that bubbling changes in one notification carries
        // over to the next.
        SceneNotification note;
        note.name = atom(c.name);
        note.sender = leaf;
        note.count = c.count;
        note.continues = c.continues;
        leaf->BubbleNotification(note);
        EXPECT_EQ(root.notes.size(), c.reachesRoot ? 1u : 0u);
    }
}

TEST(NodeMessages, AncestorQueries)
{
    TestFile file;
    ComponentGroup* window = new ComponentGroup("window");
    ComponentGroup* flagged = new ComponentGroup("flagged");
    flagged->setBaseflag(BaseFlag::ScreenComponent, true);
    MGroup* inner = new MGroup("inner");
    LeafNode* a = new LeafNode("a");
    LeafNode* b = new LeafNode("b");
    file.AddChild(flagged);
    flagged->AddChild(window);
    window->AddChild(inner);
    inner->AddChild(a);
    inner->AddChild(b);

    // Both component groups answer the interface query, but only flagged has the base flag.
    // Without the flag condition the nearest one, window, is found; with it the search goes past
    // window to flagged.
    EXPECT_EQ(a->getParentScreenComponent(false), window);
    EXPECT_EQ(a->getParentScreenComponent(true), flagged);
    EXPECT_EQ(a->FindAncestor(atom("window"), nullptr), window);
    EXPECT_EQ(a->FindAncestor(NameAtom(), "FileBase"), &file);
    // Name and type have to fit the same ancestor: window has the name and file has the type, but
    // no single node has both. A null type or a default atom leaves that condition out.
    EXPECT_EQ(a->FindAncestor(atom("window"), "FileBase"), nullptr);
    EXPECT_EQ(a->GetNextSibling(), b);
    EXPECT_EQ(b->GetNextSibling(), nullptr);
    EXPECT_EQ(b->GetPrevSibling(), a);
    EXPECT_EQ(a->GetPrevSibling(), nullptr);
    EXPECT_EQ(a->GetFileBase(), &file);
    EXPECT_EQ(a->GetTopFileBase(), &file);
    EXPECT_TRUE(a->isInputEnabledChain());
    window->SetInputEnabled(false);
    // The chain includes the ancestors: a itself is still enabled, but window above it is not.
    EXPECT_FALSE(a->isInputEnabledChain());
    EXPECT_TRUE(window->isAncestorOf(a));
    EXPECT_FALSE(a->isAncestorOf(window));
    // The limit counts levels below the starting node: window is 1, inner 2 and a 3, so 3 reaches
    // a and 2 does not. In the same way b is 4 levels below file.
    EXPECT_TRUE(flagged->ContainsNode(a, 3));
    EXPECT_FALSE(flagged->ContainsNode(a, 2));
    EXPECT_EQ(file.FindChild(4, atom("b")), b);
    EXPECT_EQ(file.FindChild(2, atom("b")), nullptr);
    // A limit of -1 searches to any depth. The groups on the way do not match although they derive
    // from ISceneGNode, so the type name is compared with the node's own class; a is met before b.
    EXPECT_EQ(file.FindChild(-1, NameAtom(), "ISceneGNode"), a);
    EXPECT_EQ(std::string(ISceneGNode::nodeTypeName(5)), "Group");
    EXPECT_EQ(std::string(ISceneGNode::nodeTypeName(86)), "DataGrid");
    EXPECT_EQ(std::string(ISceneGNode::nodeTypeName(87)), "Unknown");
}
