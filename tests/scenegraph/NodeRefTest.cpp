// References to nodes through a file's node-reference table: shared entries,
// reference counts, lazy resolution by path and class, targets that go and come
// back, the stored forms of the table and of a holder.
#include "FileFixtures.h"
#include "assets/AssetError.h"
#include "scenegraph/NodeHandles.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

// A file with the groups A > B and A > C, each registered.
struct Tree {
    Tree()
    {
        file.setFactory(&factory);
        a = factory.CreateMGroup("A");
        b = factory.CreateMGroup("B");
        c = factory.CreateMGroup("C");
        file.AddChild(a);
        a->AddChild(b);
        a->AddChild(c);
        a->AttachToScene(&file);
    }

    ISceneGraphFactory factory;
    FileBase file{"Refs"};
    MGroup* a;
    MGroup* b;
    MGroup* c;
};

// The table of a file written and read back, with its entries and holders.
std::string tableBytes(FileBase& file)
{
    MemStorage out(true);
    file.nodeRefs().Write(file, out);
    return out.buffer();
}

} // namespace

TEST(NodeRefs, HoldersOfOneNodeShareAnEntryAndCountOnce)
{
    Tree t;
    {
        NodeRefHolder first(t.b);
        NodeRefHolder second(t.b);
        EXPECT_EQ(first.entry(), second.entry());
        EXPECT_EQ(t.file.nodeRefs().size(), 1u);
        EXPECT_EQ(t.b->referenceCount(), 2);
        EXPECT_EQ(first.get(), t.b);
        EXPECT_EQ(first.entry()->classId(), NodeClassId::MGroup);
        EXPECT_EQ(first.entry()->flags(), NodeRef::kNewFlags);
        first.release();
        EXPECT_TRUE(first.empty());
        EXPECT_EQ(first.get(), nullptr);
        EXPECT_EQ(first.pathText(), "");
        EXPECT_EQ(t.file.nodeRefs().size(), 1u);
        EXPECT_EQ(t.b->referenceCount(), 1);
    }
    EXPECT_EQ(t.file.nodeRefs().size(), 0u);
    EXPECT_EQ(t.b->referenceCount(), 0);
}

TEST(NodeRefs, CopiesAttachToTheSameEntryAndSettingMovesBetweenEntries)
{
    Tree t;
    NodeRefHolder first(t.b);
    NodeRefHolder copy(first);
    EXPECT_EQ(copy.entry(), first.entry());
    EXPECT_EQ(t.b->referenceCount(), 2);
    NodeRefHolder other(t.c);
    other = first;
    EXPECT_EQ(other.entry(), first.entry());
    EXPECT_EQ(t.b->referenceCount(), 3);
    EXPECT_EQ(t.c->referenceCount(), 0);
    EXPECT_EQ(t.file.nodeRefs().size(), 1u); // the entry of C lost its only holder
    other = other;
    EXPECT_EQ(t.b->referenceCount(), 3);
    // The same node changes nothing; another one goes through the previous entry's table.
    const NodeRef* entry = copy.entry();
    copy.set(t.b);
    EXPECT_EQ(copy.entry(), entry);
    copy.set(t.c);
    EXPECT_EQ(copy.get(), t.c);
    EXPECT_EQ(t.c->referenceCount(), 1);
    EXPECT_EQ(t.b->referenceCount(), 2);
    copy.set(nullptr);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(t.c->referenceCount(), 0);
    // A node without a file has no table to go into.
    MGroup loose("Loose");
    NodeRefHolder none(&loose);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(loose.referenceCount(), 0);
}

TEST(NodeRefs, ATargetThatGoesIsFoundAgainAtItsPathWhenOfTheSameClass)
{
    Tree t;
    NodeRefHolder first(t.b);
    NodeRefHolder second(t.b);
    NodeRef* entry = first.entry();
    // Deleting the target lets it go through the file: the entry keeps its last path.
    t.a->removeAndDelete(t.b);
    EXPECT_FALSE(entry->isResolved());
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_EQ(first.pathText(), "//A.B");
    EXPECT_EQ(t.file.nodeRefs().size(), 1u);
    // Another class at that path is not the target.
    ISceneGNode* wrongClass = t.factory.CreateNode(NodeClassId::IClassNode, "B");
    t.a->AddChild(wrongClass);
    EXPECT_EQ(second.get(), nullptr);
    EXPECT_EQ(wrongClass->referenceCount(), 0);
    t.a->removeAndDelete(wrongClass);
    // A group of that name is, and counts every holder.
    MGroup* again = t.factory.CreateMGroup("B");
    t.a->AddChild(again);
    EXPECT_EQ(second.get(), again);
    EXPECT_EQ(first.get(), again);
    EXPECT_EQ(again->referenceCount(), 2);
    // Moved elsewhere, the path follows the node while resolved.
    t.a->RemoveChild(again, false);
    t.c->AddChild(again);
    EXPECT_EQ(first.pathText(), "//A.C.B");
    EXPECT_EQ(first.get(), again);
}

TEST(NodeRefs, ATargetDeletedWithoutBeingLetGoReadsAsGoneNotDangling)
{
    Tree t;
    MGroup* loose = t.factory.CreateMGroup("Loose");
    t.c->AddChild(loose); // never registered: nothing tells the table it goes
    NodeRefHolder holder(loose);
    EXPECT_EQ(loose->referenceCount(), 1);
    t.c->RemoveChild(loose, false);
    delete loose;
    EXPECT_EQ(holder.get(), nullptr);
    EXPECT_EQ(holder.pathText(), "//A.C.Loose");
    MGroup* back = t.factory.CreateMGroup("Loose");
    t.c->AddChild(back);
    EXPECT_EQ(holder.get(), back);
    EXPECT_EQ(back->referenceCount(), 1);
}

TEST(NodeRefs, ForgettingANodeKeepsItsHoldersAttached)
{
    Tree t;
    NodeRefHolder holder(t.c);
    t.file.nodeRefs().forgetNode(t.c);
    EXPECT_EQ(t.c->referenceCount(), 0);
    EXPECT_EQ(holder.entry()->storedPath(), "//A.C");
    // Still at its path: the next use finds it again.
    EXPECT_EQ(holder.get(), t.c);
    EXPECT_EQ(t.c->referenceCount(), 1);
    // Unregistering a referenced node lets its references go too.
    t.file.unregisterNode(t.c->resid());
    EXPECT_FALSE(holder.entry()->isResolved());
    EXPECT_EQ(t.c->referenceCount(), 0);
}

TEST(NodeRefs, ClearingTheTableEmptiesEveryHolder)
{
    Tree t;
    NodeRefHolder b(t.b), c(t.c);
    t.file.nodeRefs().clear();
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(t.b->referenceCount(), 0);
    EXPECT_EQ(t.c->referenceCount(), 0);
    EXPECT_EQ(t.file.nodeRefs().size(), 0u);
}

TEST(NodeRefs, TrackerNumbersFillTheFirstGap)
{
    Tree t;
    MemStorage table(true);
    table.writeCompactUInt(3);
    for (std::int32_t tracker : {0, 1, 3}) {
        table.writeCompactInt(tracker);
        table.writeByte(1);
        table << static_cast<unsigned short>(NodeClassId::MGroup);
        table.writeCompactUInt(0);
        table << TWString("//A");
    }
    MemStorage in(table.buffer(), false);
    t.file.nodeRefs().Read(t.file, in);
    EXPECT_EQ(t.file.nodeRefs().nextTrackerId(), 2);
    EXPECT_EQ(t.file.nodeRefs().findByTracker(3)->storedPath(), "//A");
    EXPECT_EQ(t.file.nodeRefs().findByTracker(2), nullptr);
    // Read entries wait for holders; a new one takes the gap.
    NodeRefHolder holder(t.b);
    EXPECT_EQ(holder.entry()->trackerId(), 2);
    EXPECT_EQ(t.file.nodeRefs().size(), 4u);
    // The entry read for A is A's: no new entry for it.
    NodeRefHolder onA(t.a);
    EXPECT_EQ(onA.entry()->trackerId(), 0);
}

TEST(NodeRefs, HoldersAreStoredByTrackerNumber)
{
    Tree t;
    NodeRefHolder holder(t.b);
    MemStorage out(true);
    holder.Write(out);
    NodeRefHolder().Write(out);
    out.writeCompactInt(41);
    MemStorage in(out.buffer(), false);
    NodeRefHolder read(t.c);
    read.Read(t.file, in);
    EXPECT_EQ(read.entry(), holder.entry());
    EXPECT_EQ(t.b->referenceCount(), 2);
    EXPECT_EQ(t.c->referenceCount(), 0); // released first
    read.Read(t.file, in);
    EXPECT_TRUE(read.empty());
    const IException e = TWTest::thrownBy([&] { read.Read(t.file, in); });
    EXPECT_EQ(e.code(), 0x1400);
    EXPECT_EQ(e.message(), "Error reading in NodeRef Table");
}

TEST(NodeRefs, OnlyHeldWrittenEntriesAreStoredAndUnsavedTargetsByPath)
{
    Tree t;
    NodeRefHolder onB(t.b), onC(t.c);
    t.c->setPersistentTree(false, false); // no longer saved with the file
    // A node of a file inside this one is numbered by that file: named by path.
    auto* inner = new FileBase("Inner");
    t.a->AddChild(inner);
    MGroup* deep = t.factory.CreateMGroup("Deep");
    inner->AddChild(deep);
    deep->AttachToScene(inner);
    NodeRefHolder onDeep;
    onDeep.set(deep, &t.file.nodeRefs());
    // An entry without holders is not stored.
    t.file.nodeRefs().findByNode(t.a, true);
    ASSERT_EQ(t.file.nodeRefs().size(), 4u);

    MemStorage in(tableBytes(t.file), false);
    EXPECT_EQ(in.readCompactUInt(), 3u);
    struct Entry {
        std::int32_t tracker;
        int flags;
        unsigned short classId;
        std::uint32_t resid;
        TWString path;
    };
    std::vector<Entry> entries;
    for (int i = 0; i < 3; ++i) {
        Entry e{};
        e.tracker = in.readCompactInt();
        e.flags = static_cast<std::uint8_t>(in.readByte());
        in >> e.classId;
        e.resid = in.readCompactUInt();
        if (e.resid == 0)
            in >> e.path;
        entries.push_back(e);
    }
    EXPECT_EQ(in.position(), in.size());
    EXPECT_EQ(entries[0].resid, t.b->resid());
    EXPECT_EQ(entries[0].flags, 0xFF);
    EXPECT_EQ(entries[0].classId, NodeClassId::MGroup);
    EXPECT_EQ(entries[1].resid, 0u);
    EXPECT_EQ(entries[1].path, "//A.C");
    EXPECT_EQ(entries[2].resid, 0u);
    EXPECT_EQ(entries[2].path, "//Deep");
}

TEST(NodeRefs, ReadingTheTableAgainKeepsEntriesThatHoldersStillUse)
{
    Tree t;
    NodeRefHolder holder(t.b);
    MemStorage empty(true);
    empty.writeCompactUInt(0);
    MemStorage in(empty.buffer(), false);
    t.file.nodeRefs().Read(t.file, in);
    EXPECT_EQ(t.file.nodeRefs().size(), 0u);
    EXPECT_EQ(holder.get(), t.b);
    EXPECT_EQ(t.b->referenceCount(), 1);
    holder.release();
    EXPECT_EQ(t.b->referenceCount(), 0);
}

TEST(NodeRefs, EntriesOfTheFirstStoredFormNameTheirTargetByResidOrPath)
{
    Tree t;
    MemStorage table(true);
    table.writeCompactUInt(3);
    table.writeCompactInt(0);
    table.writeCompactUInt(9);
    table.writeByte(0); // no target
    table.writeCompactInt(1);
    table.writeCompactUInt(0);
    table.writeByte(static_cast<char>(255));
    table << TWString("//Somewhere");
    table.writeCompactInt(2);
    table.writeCompactUInt(0);
    table.writeByte(NodeClassId::MGroup);
    table.writeCompactUInt(6); // made now, filled by its record later
    // Read as by a file of the first format with the table.
    struct OldFile : FileBase {
        using FileBase::FileBase;
        std::uint32_t formatVersion() const override { return NodeRefFormat::Table; }
    } old("Old");
    old.setFactory(&t.factory);
    MemStorage in(table.buffer(), false);
    old.nodeRefs().Read(old, in);
    ASSERT_EQ(old.nodeRefs().size(), 3u);
    const NodeRef* none = old.nodeRefs().findByTracker(0);
    EXPECT_FALSE(none->isResolved());
    EXPECT_EQ(none->storedPath(), "");
    EXPECT_EQ(none->flags(), NodeRef::kNewFlags);
    EXPECT_EQ(none->classId(), 0);
    EXPECT_EQ(old.nodeRefs().findByTracker(1)->storedPath(), "//Somewhere");
    const NodeRef* made = old.nodeRefs().findByTracker(2);
    ASSERT_TRUE(made->isResolved());
    EXPECT_EQ(made->target(), old.findNode(6));
    EXPECT_EQ(made->target()->GetClassID(), NodeClassId::MGroup);
    EXPECT_EQ(made->target()->loadState(), LoadState::BeingRead);
    // Nobody took the node made for the reference: gone with the file.
    const std::uint32_t handle = made->target()->handle();
    old.nodeRefs().clear();
    old.clearNodes();
    delete NodeHandles::resolve(handle);
}
