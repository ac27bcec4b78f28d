// Connection descriptions: equality and unique lists, the stored form at every
// format threshold (files written by scene_file.py, read through a real scene
// file), the in-process value form, lists longer than the stored count, wildcard
// expansion, and finding a connection end's node.
#include "FileFixtures.h"
#include "PinTestDoubles.h"
#include "foundation/MemStorage.h"
#include "support/TestConnSpecNode.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace TW;
using namespace SceneTest;

namespace {

// Checks connection descriptions in memory, through storage and against small node trees. Storage
// tests write to a memory buffer or load a fixture, read the result back, and mostly confirm that
// the reader stopped exactly at the end of the bytes. For fixtures the comparison is by text:
// wiringDump turns a loaded file into lines, with connLine, fmtFloat and orDash shaping the
// fields, and these must match the stored dump character for character. The tree tests resolve
// names, wildcards and queries from a root node.
std::string fmtFloat(float v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v));
    return buffer;
}

std::string orDash(const std::string& s)
{
    return s.empty() ? "-" : s;
}

// A null name prints as a dash, while pin names are printed as they are. Floats go through %g, so
// a scale of 2.0 reads scale=2 and an offset of 0.5 reads offset=0.5.
std::string connLine(const ConnSpec& c)
{
    return "conn flags=" + std::to_string(c.ioflags) +
        " from=" + (c.fromName.isNull() ? "-" : std::string(c.fromName.c_str())) + "/" + orDash(c.fromCode.c_str()) +
        "/" + c.fromPin.c_str() + " to=" + (c.toName.isNull() ? "-" : std::string(c.toName.c_str())) + "/" +
        orDash(c.toCode.c_str()) + "/" + c.toPin.c_str() + " scale=" + fmtFloat(c.scale) +
        " offset=" + fmtFloat(c.offset) + " expr=" + orDash(c.expr.c_str()) + " format=" + orDash(c.format.c_str());
}

// The pins of resid 1 and the ConnSpecs of resid 2, in the script's dump form;
// withoutPresence leaves out the stored form's name and code bits, which a
// ConnSpec read from an older form gains when it is written again.
std::vector<std::string> wiringDump(FileBase& file, bool withoutPresence = false)
{
    std::vector<std::string> lines;
    ISceneGNode* holder = file.findNode(1);
    auto* wires = dynamic_cast<TestConnSpecNode*>(file.findNode(2));
    // An absent node, one of another class or a holder without pins yields this single line, so
    // the caller's comparison fails with a readable message instead of a null being followed.
    if (!holder || !wires || !holder->pinPackage())
        return {"missing nodes"};
    const IPinPackage& pins = *holder->pinPackage();
    for (std::size_t i = 0; i < pins.pinCount(); ++i) {
        const IPin& p = *pins.GetPin(i);
        lines.push_back("pin " + std::string(p.name().c_str()) + " pflags=" + std::to_string(p.pflags()) +
                        " datatype=" + std::to_string(p.datatype()) + " ndref=" + orDash(p.ndref().c_str()) +
                        " uid=" + std::to_string(p.uid()) + " search=" + orDash(p.search().c_str()) +
                        " foreign=" + orDash(p.foreign().c_str()));
    }
    // The loop variable is a copy, so masking its flags leaves the node's own list as it was read,
    // ready to be written again.
    for (ConnSpec c : wires->specs) {
        if (withoutPresence)
            c.ioflags &= ~(ConnFlag::HasFromName | ConnFlag::HasFromCode | ConnFlag::HasToName | ConnFlag::HasToCode);
        lines.push_back(connLine(c));
    }
    return lines;
}

} // namespace

TEST(ConnSpec, EqualityAndUniqueLists)
{
    const ConnSpec base(TWString("A"), TWString("Max"), TWString("B"), TWString("Max"), 0x1, 2.0f, 1.0f,
                        TWString("Twice"));
    EXPECT_EQ(base.fromName, atom("A"));
    EXPECT_TRUE(base.equals(ConnSpec(atom("A"), atom("Max"), atom("B"), atom("Max"), 0x1, 2.0f, 1.0f, "Twice")));
    std::vector<ConnSpec> different(8, base);
    different[0].ioflags = 0x3;
    different[1].scale = 3.0f;
    different[2].offset = 0.5f;
    different[3].expr = "Other";
    different[4].format = "%g";
    different[5].setToCode("A");
    different[6].setFromCode("C");
    different[7].toPin = atom("Min");
    for (const ConnSpec& d : different)
        EXPECT_FALSE(base.equals(d)) << connLine(d);
    // A code clears the end's name; an empty one leaves it.
    EXPECT_TRUE(different[5].toName.isNull());
    ConnSpec named = base;
    named.setFromCode("");
    EXPECT_EQ(named.fromName, atom("A"));
    named.setTo("Far.Away", "Pin");
    EXPECT_EQ(named.toName, atom("Far.Away"));
    EXPECT_EQ(named.toPin, atom("Pin"));

    ConnSpecList list;
    EXPECT_TRUE(addConnSpecUnique(list, base));
    // The second call gets a separate copy, so the refusal rests on equal fields and not on
    // identity; the list ends with 2 entries from 3 calls.
    EXPECT_FALSE(addConnSpecUnique(list, ConnSpec(base)));
    EXPECT_TRUE(addConnSpecUnique(list, different[0]));
    EXPECT_EQ(list.size(), 2u);
}

TEST(ConnSpecVersions, StoredPinsAndConnectionsAtEachFormatThreshold)
{
    TestConnSpecNodeClass connectionNodes;
    ISceneGraphFactory factory;
    // Declared last and therefore destroyed first, while the factory and the node class still
    // exist.
    RegistryCleanup cleanup;
    for (const char* name :
         {"connections-90004", "connections-90005", "connections-90011", "connections-90012", "connections-90013",
          "connections-90015", "connections-90016", "connections-90025", "connections-90026", "connections-90028"}) {
        SCOPED_TRACE(name);
        const FileFixture& fixture = fileFixture(name);
        auto file = fixtureFile(fixture, factory);
        readFixtureInto(*file, fixture);
        EXPECT_EQ(wiringDump(*file), fixture.dump);
        // Written in the current format and read back, nothing changes but the
        // presence bits of the names an older form had no bits for.
        const std::string bytes = written(*file);
        auto again = fixtureFile(fixture, factory);
        MemStorage in(bytes, false);
        again->readFile(in);
        EXPECT_EQ(in.position(), in.size());
        EXPECT_EQ(wiringDump(*again, true), wiringDump(*file, true));
        // A second write gives identical bytes, so the stored form has settled after one rewrite.
        EXPECT_EQ(written(*again), bytes);
    }
}

TEST(ConnSpec, ListsLongerThanTheStoredCountKeepTheirFirstEntries)
{
    ISceneGraphFactory factory;
    std::vector<std::string> strings{"", "A", "B", "Max"};
    RecordFile file(factory, RecordFormat::Current, strings);
    ConnSpecList list;
    // Each offset equals its index, so the entries that survive can be told apart: of 300 written,
    // 0 to 254 come back and the last 45 are dropped.
    for (int i = 0; i < 300; ++i)
        list.push_back(
            ConnSpec(TWString("A"), TWString("Max"), TWString("B"), TWString("Max"), 0, 1.0f, static_cast<float>(i)));
    MemStorage out;
    writeConnSpecList(file, out, list);
    MemStorage in(out.buffer(), false);
    ConnSpecList back;
    readConnSpecList(file, in, back);
    EXPECT_EQ(in.position(), in.size());
    ASSERT_EQ(back.size(), 255u);
    EXPECT_EQ(back[254].offset, 254.0f);
    // The flags went in as 0; the presence bits appear through the round trip, for the two names
    // alone, as no codes were set.
    EXPECT_EQ(back[0].ioflags, ConnFlag::HasFromName | ConnFlag::HasToName);

    // A negative or zero count reads nothing; a count beyond the bytes fails cleanly.
    for (std::int32_t count : {0, -3}) {
        MemStorage empty;
        empty.writeCompactInt(count);
        MemStorage emptyIn(empty.buffer(), false);
        ConnSpecList none;
        readConnSpecList(file, emptyIn, none);
        EXPECT_TRUE(none.empty());
    }
    MemStorage lying;
    // The count claims a million entries while no bytes follow, so reading must end in an
    // exception.
    lying.writeCompactInt(1000000);
    MemStorage lyingIn(lying.buffer(), false);
    ConnSpecList partial;
    EXPECT_THROW(readConnSpecList(file, lyingIn, partial), IException);
}

TEST(ConnSpec, TheValueFormLivesInTheProcessAndDropsDuplicates)
{
    ConnSpec a(TWString("A"), TWString("Max"), TWString("B"), TWString("Min"), 0x4003, 2.0f, -1.0f, TWString("Gate"));
    a.format = "%g";
    ConnSpec b;
    b.setFromCode("C COND Name == A");
    b.setToCode("A");
    b.fromPin = atom("Pos");
    ConnSpecList list{a, b, a};
    MemStorage out;
    writeConnSpecValue(out, list);
    MemStorage in(out.buffer(), false);
    // The target already holds b, and reading adds to it. From a, b, a only the first a is new,
    // which leaves b then a: 2 entries in that order.
    ConnSpecList back{b};
    readConnSpecValue(in, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[0].equals(b));
    EXPECT_TRUE(back[1].equals(a));
    EXPECT_TRUE(back[1].toName == atom("B"));
    EXPECT_TRUE(back[0].toPin.isNull());

    // Numbers this process never gave out read as no atom.
    MemStorage forged;
    forged.writeCompactInt(1);
    forged.writeCompactUInt(0);
    // Four atom numbers that the process does not know: the entry is still accepted, with null
    // atoms in the places checked, rather than rejected.
    for (int i = 0; i < 4; ++i)
        forged.writeCompactUInt(0xFFFFFFF0u);
    forged << 1.0f << 0.0f << TWString() << TWString() << TWString() << TWString();
    MemStorage forgedIn(forged.buffer(), false);
    ConnSpecList odd;
    readConnSpecValue(forgedIn, odd);
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_TRUE(odd[0].fromName.isNull());
    EXPECT_TRUE(odd[0].toPin.isNull());
}

TEST(ConnSpec, WildcardEndsExpandOverAGroupsChildren)
{
    TestScene root("Root");
    MGroup* row = groupWith("Row", {"R0", "R1", "R2"});
    MGroup* cell = groupWith("Cell", {"C0", "C1"});
    MGroup* single = groupWith("Single", {"Only"});
    MGroup* none = groupWith("None", {});
    for (MGroup* g : {row, cell, single, none})
        root.AddChild(g);
    // Takes the expander by reference and runs it to its end, so a second call on the same one
    // would give no names.
    auto names = [](ConnSpecExpander& e) {
        std::vector<std::string> out;
        while (e.next())
            out.push_back(std::string(e.current().fromName.c_str()) + ">" + e.current().toName.c_str());
        return out;
    };
    // Child k of Row pairs with child j of Cell at index k x 2 + j; the names are the children's paths.
    ConnSpecExpander both(ConnSpec(TWString("Row.*"), TWString("Max"), TWString("Cell.*"), TWString("Max")), &root,
                          &root);
    // The total is known before the first step: 3 children times 2 gives 6. Child R2 with C1 sits
    // at 2 x 2 + 1 = 5, the last index.
    EXPECT_EQ(both.count(), 6u);
    EXPECT_EQ(names(both),
              (std::vector<std::string>{"//Row.R0>//Cell.C0", "//Row.R0>//Cell.C1", "//Row.R1>//Cell.C0",
                                        "//Row.R1>//Cell.C1", "//Row.R2>//Cell.C0", "//Row.R2>//Cell.C1"}));
    EXPECT_FALSE(both.next());
    EXPECT_EQ(root.GetNodeFromPath("//Row.R1"), row->GetChild(1));

    // One wildcard end multiplies by its own children only. The other name stays as written, and
    // no node called B needs to exist under the root.
    ConnSpecExpander fromOnly(ConnSpec(TWString("Row.*"), TWString("Max"), TWString("B"), TWString("Max")), &root,
                              &root);
    EXPECT_EQ(names(fromOnly), (std::vector<std::string>{"//Row.R0>B", "//Row.R1>B", "//Row.R2>B"}));
    ConnSpecExpander one(ConnSpec(TWString("A"), TWString("Max"), TWString("Single.*"), TWString("Max")), &root, &root);
    EXPECT_EQ(names(one), (std::vector<std::string>{"A>//Single.Only"}));
    // A group that exists but has no children gives zero connections, unlike a missing group
    // below, which gives one with its name unexpanded.
    ConnSpecExpander empty(ConnSpec(TWString("None.*"), TWString("Max"), TWString("B"), TWString("Max")), &root, &root);
    EXPECT_EQ(empty.count(), 0u);
    EXPECT_FALSE(empty.next());
    // Not a wildcard, or a wildcard whose group is missing: one connection, unchanged.
    for (const char* name : {"*", "Missing.*", "Row"}) {
        ConnSpecExpander plain(ConnSpec(TWString(name), TWString("Max"), TWString("B"), TWString("Max")), &root, &root);
        EXPECT_EQ(names(plain), (std::vector<std::string>{std::string(name) + ">B"})) << name;
    }
}

TEST(ConnSpec, AnEndsNodeByPathOrByQuery)
{
    MGroup root("Root");
    auto* panel = new MGroup("Panel");
    auto* ok = new MGroup("OK");
    root.AddChild(panel);
    panel->AddChild(ok);
    TraceCapture trace;
    EXPECT_EQ(findConnectionNode(&root, atom("Panel.OK"), TWString()), ok);
    EXPECT_EQ(findConnectionNode(&root, atom("Panel.Gone"), TWString("C COND Name == OK")), nullptr)
        << "a name is taken before a code";
    EXPECT_EQ(findConnectionNode(&root, NameAtom(), TWString("C COND Name == OK")), ok);
    // An empty atom counts as no name, just as a null one does, so the search goes on to the code.
    EXPECT_EQ(findConnectionNode(&root, NameAtomTable::emptyAtom(), TWString("P Panel")), panel);
    EXPECT_EQ(findConnectionNode(&root, NameAtom(), TWString()), nullptr);
    EXPECT_EQ(findConnectionNode(nullptr, atom("Panel"), TWString()), nullptr);
    // The misses so far (a wrong path, neither name nor code, no root) are ordinary results and
    // write no trace.
    EXPECT_TRUE(trace.lines.empty());
    // A code that cannot be parsed also returns null, but reports itself with one trace line that
    // includes an offset.
    EXPECT_EQ(findConnectionNode(&root, NameAtom(), TWString("X")), nullptr);
    ASSERT_EQ(trace.lines.size(), 1u);
    EXPECT_EQ(trace.lines[0], "  ERROR: Invalid Op code.\r\n  offset=1");
}
