// Node finder queries: a table of queries (the examples of the query language
// among them) with the node each finds from its start node, or the parse error's
// message and position; text comparison byte by byte; the type-name table; the
// stored form of an op tree.
#include "scenegraph/NodeFinder.h"
#include "PinTestDoubles.h"
#include "foundation/MemStorage.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

// Lesson [Panel (hidden) [Item [Item [Button1]], Other, Cmp [Nine, Ten]], Button1, Star]
// with the global reference Star.
struct Tree {
    // The members are initialised before this body runs, so the nodes exist and need only linking.
    // AddChild passes the raw pointers on to the tree, and nothing here deletes them.
    Tree()
    {
        graph.InitNew(true);
        MGroup* contents = graph.contentsGroup();
        contents->AddChild(panel);
        panel->AddChild(item);
        item->AddChild(inner);
        inner->AddChild(deepButton);
        panel->AddChild(other);
        panel->AddChild(cmp);
        cmp->AddChild(nine);
        cmp->AddChild(ten);
        contents->AddChild(button);
        contents->AddChild(star);
        // With Panel hidden, C 1 1 1 COND Visible == true from Contents has to pass over its first
        // child and find Button1.
        panel->SetVisible(false);
        // As texts "10" sorts before "9", so the query MaxChildren < 9 picks Ten and not Nine.
        nine->SetMaxChildren(9);
        ten->SetMaxChildren(10);
        // The global table gives Star a second route: G Star finds it from DeepButton, which is
        // neither above nor below it.
        graph.globalNodes().Set(atom("Star"), star);
    }
    // Labels, not node names, are the keys, since two nodes are named Item and two Button1: Inner
    // is the Item inside Item, DeepButton the Button1 at the bottom. at() throws on an unknown
    // label, so a mistyped row cannot pass as a null result.
    ISceneGNode* node(const char* name)
    {
        const std::map<std::string, ISceneGNode*> all = {{"Contents", graph.contentsGroup()},
                                                         {"Panel", panel},
                                                         {"Item", item},
                                                         {"Inner", inner},
                                                         {"DeepButton", deepButton},
                                                         {"Other", other},
                                                         {"Cmp", cmp},
                                                         {"Nine", nine},
                                                         {"Ten", ten},
                                                         {"Button1", button},
                                                         {"Star", star}};
        return all.at(name);
    }

    TestSceneGraph graph{"Lesson"};
    MGroup* panel = new MGroup("Panel");
    MGroup* item = new MGroup("Item");
    MGroup* inner = new MGroup("Item");
    MGroup* deepButton = new MGroup("Button1");
    MGroup* other = new MGroup("Other");
    MGroup* cmp = new MGroup("Cmp");
    MGroup* nine = new MGroup("Nine");
    MGroup* ten = new MGroup("Ten");
    MGroup* button = new MGroup("Button1");
    MGroup* star = new MGroup("Star");
};

} // namespace

TEST(NodeFinderErrors, QueriesFindTheirNodeOrFailWhereTheyShould)
{
    Tree t;
    // message decides the branch taken below: non-null means the parse must fail and found is
    // ignored, null means the query runs and its result is compared with found.
    struct Case {
        const char* query;
        const char* start;
        const char* found; // null: no node
        const char* message; // a parse error instead
        std::int32_t position;
    };
    // A 2 COND NodeType == Group from DeepButton counts matching ancestors, Inner then Item, and
    // stops at Item. C goes deeper than direct children: C 2 COND Name == Item from Panel passes
    // Item and finds Inner. The last two numbers of C bound the depth, so 1 1 1 misses Other below
    // Panel while 1 2 2 finds it. In AND the result of one op is the start of the next, so G Star
    // A gives Star's parent; OR takes the first op that finds something.
    const Case cases[] = {
        {"", "Inner", "Inner", nullptr, 0},
        {" \t\r\n", "Inner", "Inner", nullptr, 0},
        {"A", "Inner", "Item", nullptr, 0},
        {"A 2", "Inner", "Panel", nullptr, 0},
        {"A 1 0", "Inner", "Inner", nullptr, 0},
        {"A 99", "Inner", nullptr, nullptr, 0},
        {"A COND Name == Panel", "DeepButton", "Panel", nullptr, 0},
        {"A 2 COND NodeType == Group", "DeepButton", "Item", nullptr, 0},
        {"C COND Name == Button1", "Contents", "Button1", nullptr, 0},
        {"C 2 COND Name == Item", "Panel", "Inner", nullptr, 0},
        {"C 2 COND Name == Button1", "Contents", nullptr, nullptr, 0},
        {"C 1 1 1 COND Visible == true", "Contents", "Button1", nullptr, 0},
        {"C 1 1 1 COND Name == Other", "Contents", nullptr, nullptr, 0},
        {"C 1 2 2 COND Name == Other", "Contents", "Other", nullptr, 0},
        {"P ../Panel C COND Name == Other", "Button1", "Other", nullptr, 0},
        {"OR { G Missing P ./Other }", "Panel", "Other", nullptr, 0},
        {"OR { }", "Panel", "Panel", nullptr, 0},
        {"AND { G Star A }", "DeepButton", "Contents", nullptr, 0},
        {"G Star", "DeepButton", "Star", nullptr, 0},
        {"G Missing", "DeepButton", nullptr, nullptr, 0},
        {"N A", "Inner", "Item", nullptr, 0},
        {"A 1 } junk", "Inner", "Item", nullptr, 0},
        {"C COND Bogus == 1", "Contents", nullptr, nullptr, 0},
        {"C COND MaxChildren < 9", "Cmp", "Ten", nullptr, 0},
        {"X", "Inner", nullptr, "Invalid Op code.", 1},
        {"AND Name", "Inner", nullptr, "Expecting '{'", 4},
        {"OR { A", "Inner", nullptr, "Expecting '}'", -1},
        {"A COND Name", "Inner", nullptr, "parsing condition", -1},
        {"C COND Name ? x", "Inner", nullptr, "parsing condition", 12},
        {"G 5", "Inner", nullptr, "parsing Global reference", 2},
        {"P ", "Inner", nullptr, "parsing Path reference", -1},
        {"P {", "Inner", nullptr, "parsing Path reference", 2},
        {"AND { X }", "Inner", nullptr, "Invalid Op code.", 7},
        {"OR { A } Yes", "Inner", nullptr, "Invalid Op code.", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // A new parser for each row keeps a failed parse from affecting the next one.
        NodeFinderParser parser;
        if (c.message) {
            // A plain try is used because the message, position and query carried by the exception
            // are checked, which EXPECT_THROW cannot do.
            try {
                parser.parse(TWString(c.query));
                ADD_FAILURE() << "no error";
            } catch (const NodeFinderParser::NodeFinderParseException& e) {
                EXPECT_STREQ(e.what(), c.message);
                // Positions are zero-based offsets. An unexpected token is reported at its start,
                // 12 for the ? in C COND Name ? x, but a bad op code just past its word, 7 for the
                // X at offset 6 in AND { X }. -1 means that the query ended too soon.
                EXPECT_EQ(e.position(), c.position);
                EXPECT_EQ(e.query(), c.query);
            }
            continue;
        }
        std::unique_ptr<NodeFinder> finder = parser.parse(TWString(c.query));
        ASSERT_NE(finder, nullptr);
        // The start node is an argument of evaluate(), not of parse(), so a finder is not tied to
        // one place in the tree.
        EXPECT_EQ(finder->evaluate(t.node(c.start)), c.found ? t.node(c.found) : nullptr);
    }

    // Groups nest 64 deep at most.
    std::string deep;
    for (int i = 0; i < 65; ++i)
        deep += "AND { ";
    NodeFinderParser parser;
    EXPECT_THROW(parser.parse(TWString(deep)), NodeFinderParser::NodeFinderParseException);
    std::string fine;
    // 64 closed groups are still accepted. They hold no ops, and an empty group gives back its
    // start node, as in the OR { } row, so the result is Star itself.
    for (int i = 0; i < 64; ++i)
        fine += "AND { ";
    fine += std::string(64, '}');
    EXPECT_EQ(parser.parse(TWString(fine))->evaluate(t.star), t.star);
}

TEST(NodeFinder, ConditionsCompareTextsByteByByte)
{
    MGroup node("Node");
    node.SetMaxChildren(10);
    struct Case {
        const char* name;
        NodeFinderCondition::Comparator comparator;
        IVariant value;
        bool holds;
    };
    // Values are compared as text, so the number 10 and the text "10" both equal MaxChildren, and
    // >= 100 fails because "10" is a prefix of "100" and sorts first. Case counts: node is not
    // Node. NodeType == 5 does not match although 5 is Group's number in the type table. A
    // property the node cannot supply makes the condition false, even with NotEqual.
    const Case cases[] = {
        {"MaxChildren", NodeFinderCondition::Less, IVariant(9), true}, // "10" sorts before "9"
        {"MaxChildren", NodeFinderCondition::Greater, IVariant(9), false},
        {"MaxChildren", NodeFinderCondition::Equal, IVariant(10), true},
        {"MaxChildren", NodeFinderCondition::Equal, IVariant(TWString("10")), true},
        {"MaxChildren", NodeFinderCondition::NotEqual, IVariant(10), false},
        {"MaxChildren", NodeFinderCondition::LessOrEqual, IVariant(10), true},
        {"MaxChildren", NodeFinderCondition::GreaterOrEqual, IVariant(100), false},
        {"Visible", NodeFinderCondition::Equal, IVariant(TWString("true")), true},
        {"Name", NodeFinderCondition::Equal, IVariant(TWString("Node")), true},
        {"Name", NodeFinderCondition::Equal, IVariant(TWString("node")), false},
        {"NodeType", NodeFinderCondition::NotEqual, IVariant(TWString("Group")), true},
        {"NodeType", NodeFinderCondition::Equal, IVariant(5), false},
        {"NoSuchProperty", NodeFinderCondition::NotEqual, IVariant(1), false},
        {"Command", NodeFinderCondition::NotEqual, IVariant(1), false}, // declared, but not the node's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeFinderCondition condition{TWString(c.name), c.comparator, c.value};
        EXPECT_EQ(condition.holds(&node), c.holds);
    }
    // A class not built yet answers nothing, and no query fails because of it.
    ISceneGraphFactory factory;
    NodeOwner text(factory.CreateNode(NodeClassId::IVisualText, "Text"));
    NodeFinderCondition onText{TWString("Text"), NodeFinderCondition::Equal, IVariant(TWString(""))};
    // Reading Text from this class throws NotImplemented, but holds() must return false and let no
    // exception out, or one such node would end a whole search.
    EXPECT_FALSE(onText.holds(text.get()));
}

TEST(NodeFinder, TheTypeTableHasItsOwnNumbering)
{
    EXPECT_STREQ(ISceneGNode::nodeTypeName(0), "Unknown");
    EXPECT_STREQ(ISceneGNode::nodeTypeName(5), "Group");
    EXPECT_STREQ(ISceneGNode::nodeTypeName(17), "CustomShape2d");
    EXPECT_STREQ(ISceneGNode::nodeTypeName(18), "VisualEllipse2d");
    // From 18 on a class is named after the class one id lower: the scene (22) is Dialog.
    EXPECT_STREQ(ISceneGNode::nodeTypeName(NodeClassId::IScene), "Dialog");
    EXPECT_STREQ(ISceneGNode::nodeTypeName(23), "Scene");
    // 86 is the last named entry. Numbers past either end give "Unknown" instead of throwing,
    // unlike CreateNode, which rejects 87 and -1 with an exception.
    EXPECT_STREQ(ISceneGNode::nodeTypeName(86), "DataGrid");
    EXPECT_STREQ(ISceneGNode::nodeTypeName(87), "Unknown");
    EXPECT_STREQ(ISceneGNode::nodeTypeName(-1), "Unknown");
    ISceneGraphFactory factory;
    // NodeType conditions go by the same table, so a query has to say Dialog to match a scene.
    NodeOwner scene(factory.CreateNode(NodeClassId::IScene, "S"));
    EXPECT_TRUE(
        (NodeFinderCondition{TWString("NodeType"), NodeFinderCondition::Equal, IVariant(TWString("Dialog"))}.holds(
            scene.get())));
}

TEST(NodeFinder, TheStoredFormRefillsATreeOfTheSameShape)
{
    Tree t;
    const TWString query("OR { G Missing AND { P ../Panel C 1 1 3 COND Name == Other COND Visible == true } } A 2");
    NodeFinderParser parser;
    std::unique_ptr<NodeFinder> written = parser.parse(query);
    MemStorage out;
    // Only a tree that already has matching ops can take the stored values back, which is why the
    // reader below parses a query first.
    written->write(out);

    // Another query of the same shape takes the stored values.
    std::unique_ptr<NodeFinder> read = parser.parse(TWString("AND { G X OR { P x C } } A"));
    read->mode = nodeFinderOpGroup::And;
    MemStorage in(out.buffer(), false);
    read->read(in);
    // Stopping exactly at the end shows that reading takes as many bytes as writing produced; a
    // field handled on one side only would shift the values after it.
    EXPECT_EQ(in.position(), in.size());
    // The casts are unchecked and rely on the shape of the parsed query: a group first, then an
    // ancestor op.
    auto& outer = static_cast<nodeFinderOpGroup&>(*read->ops[0]);
    // The query that gave the shape has AND outside and OR inside, the reverse of the stored one,
    // so both mode checks pass only if the modes were read.
    EXPECT_EQ(outer.mode, nodeFinderOpGroup::Or);
    EXPECT_EQ(static_cast<nodeFinderOpGlobal&>(*outer.ops[0]).name, "Missing");
    auto& inner = static_cast<nodeFinderOpGroup&>(*outer.ops[1]);
    EXPECT_EQ(inner.mode, nodeFinderOpGroup::And);
    EXPECT_EQ(static_cast<nodeFinderOpPath&>(*inner.ops[0]).path, "../Panel");
    auto& child = static_cast<nodeFinderOpChild&>(*inner.ops[1]);
    EXPECT_EQ(child.maximum, 3);
    // The C of the shape query has no conditions, so their number comes from storage and reading
    // has to create both. ASSERT stops the test before [1] could reach past the end.
    ASSERT_EQ(child.conditions().size(), 2u);
    EXPECT_EQ(child.conditions()[1].name, "Visible");
    // The word true in a query is kept as text, not as a bool, in line with the comparison of
    // texts.
    EXPECT_EQ(child.conditions()[1].value.type(), IVariant::TString);
    EXPECT_EQ(static_cast<nodeFinderOpAncestor&>(*read->ops[1]).occurrence, 2);
    // The two trees are compared with each other, not with a fixed node: the refilled values must
    // also lead to the same search.
    EXPECT_EQ(read->evaluate(t.button), written->evaluate(t.button));
    EXPECT_EQ(written->opCode(), 6);
}
