// The drag and drop behaviours as nodes: their stored forms at each format
// version threshold (byte tables from behaviour_records.py), their properties,
// the accepted set split and joined, and their copies.
#include "VisualsDoubles.h"
#include "foundation/Storage.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "support/Python.h"
#include "visuals/IBehaviorDrag.h"
#include "visuals/IBehaviorDrop.h"
#include "visuals/VisualNodeFactories.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

using namespace TW;
using namespace VisualsTest;

// One output line of behaviour_records.py: a kind ("drag" or "drop"), a name used as the failure
// trace, and key=value fields. The values are kept as text and each test converts the ones it
// needs.
struct BehaviourRecord {
    std::string kind, name;
    std::map<std::string, std::string> fields;
    // Reads "~" as an empty value. A key that the record lacks makes std::map::at throw, so a
    // misspelt or dropped field ends the test instead of comparing as empty.
    std::string at(const char* key) const
    {
        const std::string v = fields.at(key);
        return v == "~" ? std::string() : v;
    }
};

// Runs the Python script on every call, so python3 must be on the path when the tests run. A bad
// exit status is only a non-fatal failure: what was printed is still parsed, and the tests' own
// record counts catch a shortened list.
std::vector<BehaviourRecord> behaviourRecords()
{
    std::vector<BehaviourRecord> out;
    int status = 0;
    const std::string text = TWTest::runCommand(
        "python3 " + TWTest::shellQuote(std::string(TW_TEST_SOURCE_DIR) + "/behaviour_records.py"), &status);
    EXPECT_EQ(status, 0);
    for (const std::string& line : TWTest::splitLines(text)) {
        std::istringstream words(line);
        BehaviourRecord r;
        words >> r.kind >> r.name;
        for (std::string w; words >> w;) {
            // Only the first '=' splits the word, so a value may itself contain one. It can't
            // contain white space, because the stream breaks words there.
            const std::size_t eq = w.find('=');
            r.fields[w.substr(0, eq)] = w.substr(eq + 1);
        }
        out.push_back(r);
    }
    return out;
}

// Takes two digits at a time: "0aff" gives the bytes 0x0A and 0xFF. A single digit left at the end
// is dropped, since the loop needs a full pair.
std::string bytesFromHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string rectText(const FRect& r)
{
    std::ostringstream s;
    s << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    return s.str();
}

// Reads the record into the node and writes it back (without resid and name).
template <class Node>
std::string readAndRewrite(Node& node, const BehaviourRecord& r)
{
    MemStorage in(bytesFromHex(r.fields.at("bytes")), false);
    PlainRecordFile reading(static_cast<std::uint32_t>(std::stoul(r.fields.at("version"))));
    node.Read(reading, in);
    // Read must use up the record exactly. A version threshold that is off by one field leaves
    // bytes over here even when the values happen to match.
    EXPECT_EQ(in.position(), in.size());
    // Written in the current format whatever version was read, so the "rewrite" field holds the
    // upgraded form and not the input bytes.
    PlainRecordFile writing(RecordFormat::Current);
    MemStorage out;
    node.Write(writing, out);
    // Write puts the resid and name in front, which Read does not consume. Reading both numbers
    // back finds where they end, however many bytes each one took.
    MemStorage back(out.buffer(), false);
    back.readCompactUInt();
    back.readCompactUInt();
    return TWTest::hexOf(out.buffer().substr(back.position()));
}

TEST(DropBehaviour, StoredFormsOfEveryVersionReadAndWriteBack)
{
    int seen = 0;
    for (const BehaviourRecord& r : behaviourRecords()) {
        if (r.kind != "drop")
            continue;
        ++seen;
        SCOPED_TRACE(r.name);
        IBehaviorDrop drop("D");
        const std::string rewritten = readAndRewrite(drop, r);
        std::string items;
        // The items are joined with "|" in the order the set yields them, so the comparison checks
        // the order as well as the contents.
        for (const std::string& i : drop.acceptedSet())
            items += (items.empty() ? "" : "|") + i;
        EXPECT_EQ(items, r.at("items"));
        EXPECT_EQ(drop.dropAction(), std::stoi(r.at("action")));
        EXPECT_EQ(drop.parentWhenDropped().std(), r.at("path"));
        EXPECT_EQ(rectText(drop.insets()), r.at("insets"));
        EXPECT_EQ(rewritten, r.at("rewrite"));
    }
    // Without this count the test would pass when the script prints no drop records at all. It has
    // to change along with the number of records in the script.
    EXPECT_EQ(seen, 6);
}

TEST(DragBehaviour, StoredFormsOfEveryVersionReadAndWriteBack)
{
    int seen = 0;
    for (const BehaviourRecord& r : behaviourRecords()) {
        if (r.kind != "drag")
            continue;
        ++seen;
        SCOPED_TRACE(r.name);
        IBehaviorDrag drag("G");
        // The flag is on in a new drag node, so it is cleared first: a record expecting sticky "1"
        // can then pass only if Read turns it on.
        drag.setFlag(IBehaviorDrag::AllowStickyDragFlag, false);
        const std::string rewritten = readAndRewrite(drag, r);
        EXPECT_EQ(drag.nodeToClone().std(), r.at("clone"));
        EXPECT_EQ(drag.dropCmdName().std(), r.at("dropcmd"));
        EXPECT_EQ(drag.constrainTo(), std::stoi(r.at("constr")));
        EXPECT_EQ(rectText(drag.insets()), r.at("rect"));
        EXPECT_EQ(drag.parentWhenDragging().std(), r.at("parent"));
        EXPECT_EQ(drag.flag(IBehaviorDrag::AllowStickyDragFlag), r.at("sticky") == "1");
        EXPECT_EQ(rewritten, r.at("rewrite"));
    }
    EXPECT_EQ(seen, 6);
}

TEST(DropBehaviour, TheAcceptedSetIsSplitAtSpacesAndCommasAndJoinedWithCommaSpace)
{
    // Runs of separators yield no empty items and a repeated item is kept once. In the last row
    // 'Z' (0x5A) sorts before 'a' (0x61).
    const std::pair<const char*, const char*> cases[] = {
        {"Pear, Apple", "Apple, Pear"},
        {"  ,Apple,,Pear  Apple , ", "Apple, Pear"},
        {"", ""},
        {" , ", ""},
        {"b a", "a, b"},
        {"Zeta alpha", "Zeta, alpha"}, // byte order
    };
    for (const auto& [given, read] : cases) {
        IBehaviorDrop drop("D");
        Announcements parent(&drop);
        EXPECT_TRUE(drop.SetPinValue(NameAtomTable::intern("AcceptDropItems"), IVariant(given))) << given;
        IVariant out;
        ASSERT_TRUE(drop.GetPinValue(NameAtomTable::intern("AcceptDropItems"), out));
        EXPECT_EQ(out.toString().std(), read) << given;
        // One announcement is expected for each row, also for those that leave the set empty.
        EXPECT_EQ(parent.joined(), "AcceptDropItems");
        // The drop node lives on the stack, so it is detached without being deleted before the
        // parent goes out of scope.
        parent.RemoveChild(&drop, false);
    }
}

TEST(DropBehaviour, PropertiesAndCopies)
{
    IBehaviorDrop drop("D");
    Announcements parent(&drop);
    EXPECT_TRUE(drop.SetPinValue(NameAtomTable::intern("DropAction"), IVariant(7)));
    EXPECT_TRUE(drop.SetPinValue(NameAtomTable::intern("ParentWhenDropped"), IVariant("../Tray")));
    EXPECT_TRUE(drop.SetPinValue(NameAtomTable::intern("SnapToCenter"), IVariant(true)));
    // Sets one side only, yet the announcement checked next names the whole rectangle, "Insets".
    EXPECT_TRUE(drop.SetPinValue(NameAtomTable::intern("Insets.Left"), IVariant(4.0f)));
    // Every setter announces its property except SnapToCenter.
    EXPECT_EQ(parent.joined(), "DropAction ParentWhenDropped Insets");
    EXPECT_TRUE(drop.snapToCenter());
    EXPECT_EQ(drop.baseflags() & 1, 1);
    std::unique_ptr<ISceneGNode> copy(drop.Clone());
    auto* c = dynamic_cast<IBehaviorDrop*>(copy.get());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->dropAction(), 7);
    EXPECT_EQ(c->parentWhenDropped().std(), "../Tray");
    EXPECT_FLOAT_EQ(c->insets().left, 4.0f);
    EXPECT_TRUE(c->snapToCenter());
    void* out = nullptr;
    EXPECT_EQ(c->QueryInterface(QueryKind::CommandTarget, &out), 0);
    // This query must come last: it overwrites the pointer from the CommandTarget query, and the
    // cast below is valid only for a Behavior result.
    EXPECT_EQ(c->QueryInterface(QueryKind::Behavior, &out), 0);
    EXPECT_EQ(static_cast<MBehavior*>(out)->cursorQuery(), 0);
    parent.RemoveChild(&drop, false);
}

TEST(DragBehaviour, DefaultsPropertiesAndTheSharedRectangle)
{
    VisualNodeFactories factories;
    ISceneGraphFactory factory;
    // Class code 61 makes the drag node and 62 the drop node.
    std::unique_ptr<ISceneGNode> made(factory.CreateNode(61, "G"));
    auto* drag = dynamic_cast<IBehaviorDrag*>(made.get());
    ASSERT_TRUE(drag);
    std::unique_ptr<ISceneGNode> drop(factory.CreateNode(62, "D"));
    EXPECT_TRUE(dynamic_cast<IBehaviorDrop*>(drop.get()));
    EXPECT_TRUE(drag->flag(IBehaviorDrag::DisableOnDropFlag));
    EXPECT_TRUE(drag->flag(IBehaviorDrag::AllowStickyDragFlag));
    EXPECT_FALSE(drag->flag(IBehaviorDrag::SnapToMouseFlag));
    EXPECT_EQ(drag->state(), IBehaviorDrag::Idle);
    EXPECT_EQ(drag->cursorQuery(), 6);

    EXPECT_TRUE(drag->SetPinValue(NameAtomTable::intern("ConstrainToArea.Top"), IVariant(3.0f)));
    IVariant v;
    // ConstrainToArea and Insets are two names for one rectangle: the 3 written through the first
    // is read through the second.
    ASSERT_TRUE(drag->GetPinValue(NameAtomTable::intern("Insets.Top"), v));
    EXPECT_FLOAT_EQ(v.toFloat(), 3.0f);
    // ConstrainTo clears the rectangle.
    EXPECT_TRUE(drag->SetPinValue(NameAtomTable::intern("ConstrainTo"), IVariant(2)));
    EXPECT_EQ(rectText(drag->insets()), "0,0,0,0");
    EXPECT_TRUE(drag->SetPinValue(NameAtomTable::intern("SnapToMouse"), IVariant(true)));
    EXPECT_TRUE(drag->SetPinValue(NameAtomTable::intern("NodeToClone"), IVariant("self")));
    // The drag events are declared only.
    PropertyValueList none;
    EXPECT_EQ(drag->GetProperty(propertyDescriptor(PropId::StartDragEvent), none), 0);
    std::unique_ptr<ISceneGNode> copy(drag->Clone());
    auto* c = dynamic_cast<IBehaviorDrag*>(copy.get());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->constrainTo(), 2);
    EXPECT_TRUE(c->flag(IBehaviorDrag::SnapToMouseFlag));
    EXPECT_EQ(c->nodeToClone().std(), "self");
    EXPECT_EQ(c->draggedNode(), nullptr);
}

} // namespace
