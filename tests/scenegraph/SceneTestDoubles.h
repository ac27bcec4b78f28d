#pragma once
// Test doubles of what nodes and groups talk to: the file that records are read
// from and written to, the file a tree belongs to, the runtime's script calls,
// the canvas, pins, and nodes of classes that other libraries build (switches,
// sequences, audio tracks, a visual leaf and a node with a task of its own).
#include "assets/AssetError.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/MNotificationSender.h"
#include "foundation/Storage.h"
#include "scenegraph/IAudioTrackBase.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/SceneServices.h"
#include "support/TestArtist.h"
#include "support/TestAudioTrack.h"
#include "support/TestLog.h"
#include "support/TestRuntime.h"
#include "support/TestSceneFile.h"
#include "support/TestSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace SceneTest {
using namespace TW;

// The bytes a node's Write made, at the place its Read starts: after the resid
// and the name, which the file reads.
inline MemStorage recordBody(const std::string& bytes)
{
    MemStorage in(bytes, false);
    in.readCompactUInt();
    in.readCompactUInt();
    return in;
}



// The file side of records: a string table, a file-version table and the nodes
// of child references, made through the node factory.
class RecordFile : public INodeRecordFile {
public:
    RecordFile(ISceneGraphFactory& factory, std::uint32_t version, std::vector<std::string> strings = {""})
        : m_factory(factory), m_version(version)
    {
        for (const std::string& s : strings)
            m_strings.push_back(NameAtomTable::intern(s));
    }
    ~RecordFile() override
    {
        // Nodes made here that no group took are ours to delete.
        for (const auto& [resid, handle] : m_nodes) {
            ISceneGNode* node = NodeHandles::resolve(handle);
            if (node && !node->parent())
                delete node;
        }
    }

    std::uint32_t formatVersion() const override { return m_version; }
    void setFormatVersion(std::uint32_t v) { m_version = v; }
    std::uint32_t indexOfString(NameAtom name) const override
    {
        auto it = std::find(m_strings.begin(), m_strings.end(), name);
        return it == m_strings.end() ? 0 : static_cast<std::uint32_t>(it - m_strings.begin());
    }
    NameAtom stringAt(std::uint32_t index) const override
    {
        return index < m_strings.size() ? m_strings[index] : m_strings.front();
    }
    NameAtom stringOrFirst(std::uint32_t index) const override
    {
        if (m_strings.empty())
            throw IException(AssetError::CorruptFile, "RecordFile: empty string table");
        return index < m_strings.size() ? m_strings[index] : m_strings.front();
    }
    void addString(NameAtom name) override
    {
        if (std::find(m_strings.begin(), m_strings.end(), name) == m_strings.end())
            m_strings.push_back(name);
    }
    std::uint32_t indexOfFile(const TWString& name) const override
    {
        for (std::size_t i = 0; i < m_files.size(); ++i)
            if (m_files[i].first == name)
                return static_cast<std::uint32_t>(i);
        return kNoFileIndex;
    }
    bool fileAt(std::uint32_t index, TWString& name, std::int32_t& version) const override
    {
        if (index >= m_files.size())
            return false;
        name = m_files[index].first;
        version = m_files[index].second;
        return true;
    }
    void addFile(const TWString& name, std::int32_t version) override
    {
        const std::uint32_t i = indexOfFile(name);
        if (i == kNoFileIndex)
            m_files.emplace_back(name, version);
        else
            m_files[i].second = std::max(m_files[i].second, version);
    }
    ISceneGNode* lookupOrCreate(std::int32_t classId, std::uint32_t resid) override
    {
        auto it = m_nodes.find(resid);
        if (it != m_nodes.end())
            if (ISceneGNode* node = NodeHandles::resolve(it->second))
                return node;
        ISceneGNode* node = m_factory.CreateNode(classId);
        if (!node)
            return nullptr;
        node->rebindResID(resid);
        m_nodes[resid] = node->handle();
        return node;
    }
    // Places a node made by the test under a resid.
    void put(std::uint32_t resid, ISceneGNode* node)
    {
        node->rebindResID(resid);
        m_nodes[resid] = node->handle();
    }
    const std::vector<NameAtom>& strings() const { return m_strings; }

private:
    ISceneGraphFactory& m_factory;
    std::uint32_t m_version;
    std::vector<NameAtom> m_strings;
    std::vector<std::pair<TWString, std::int32_t>> m_files;
    std::map<std::uint32_t, std::uint32_t> m_nodes; // resid -> handle
};

// A visual: a rectangle in its parent's coordinates, drawn and hit in window coordinates.
class LeafNode : public ISceneGNode {
public:
    explicit LeafNode(const char* name, FRect rect = {}) : ISceneGNode(name), rect(rect) {}
    LeafNode(const LeafNode&) = default;

    ISceneGNode* Clone() const override { return new LeafNode(*this); }
    bool updateBounds(UpdateFrame& frame) override
    {
        ++boundsCalls;
        const FRect window = rect.moved(frame.transform.tx, frame.transform.ty);
        const bool changed = !(window == windowRect);
        windowRect = window;
        if (!hasFlag(NodeFlag::NotBoundsContributor))
            frame.addBounds(window);
        return changed;
    }
    void invalidate(DirtyList& dirty) override { invalidateBounds(IRect::roundedOut(windowRect), dirty); }
    bool isSizedToParent() const override { return sized; }
    void Update(UpdateFrame&) override { ++updateCalls; }
    bool tracksDirtyArea() const override { return tracked; }
    bool Draw(DrawContext& context) override
    {
        auto* artist = static_cast<TestArtist*>(context.artist);
        artist->drawn.push_back(name().text());
        artist->clipsWhenDrawn.push_back(artist->clip);
        return true;
    }
    bool HitTest(const HitPoint& point, HitTestResult& result) override
    {
        if (!IRect::roundedOut(windowRect).contains(point.x, point.y))
            return false;
        result.hit = this;
        return true;
    }

    FRect rect;
    FRect windowRect;
    bool tracked = false;
    bool sized = false;
    int boundsCalls = 0;
    int updateCalls = 0;
};

// A node with a task of its own: registered with its group when activated,
// finished when the test says so.
class TaskNode : public ISceneGNode {
public:
    explicit TaskNode(const char* name) : ISceneGNode(name) { setBaseflag(BaseFlag::SendOnFinished, true); }
    bool onActiveTraversal(bool active) override
    {
        const bool was = isActive();
        ISceneGNode::onActiveTraversal(active);
        if (active && !was) {
            NodeMessage message;
            message.origin = message.forwarder = this;
            message.code = NodeMessageCode::kRegisterTaskFinished;
            sendChildNotification(message);
        }
        return false;
    }
    bool finish() { return SignalTaskFinished(1); }
};

// A switch: remembers which child it was asked to show.
class TestSwitch : public MGroup, public ISwitchChildren {
public:
    explicit TestSwitch(const char* name, std::int32_t classId = NodeClassId::ISwitchNode)
        : MGroup(name), m_description(classDescription(classId))
    {
    }
    const ISceneGNodeClassDescription* GetClassDescription() const override { return m_description; }
    void makeActiveChild(ISceneGNode* child, std::int32_t) override { shown.push_back(child); }
    std::vector<ISceneGNode*> shown;

private:
    const ISceneGNodeClassDescription* m_description;
};

inline const PropertyDescriptor* prop(std::uint32_t id)
{
    return propertyDescriptor(id);
}

// Sets one property through SetProperty; what the node took (1: the value, and
// then the cursor is past it).
inline int setOne(ISceneGNode& node, std::uint32_t id, IVariant value)
{
    PropertyValueList values;
    values.add(prop(id), std::move(value));
    PropertyValueIter cursor = values.begin();
    const int taken = node.SetProperty(cursor, values.end());
    EXPECT_EQ(cursor == values.end(), taken == 1);
    return taken;
}

// The one value GetProperty gives for the property (null when it gives none).
inline IVariant getOne(ISceneGNode& node, std::uint32_t id)
{
    PropertyValueList values;
    EXPECT_EQ(node.GetProperty(prop(id), values), 1);
    return values.empty() ? IVariant() : values[0].value;
}

// The log lines that hold the text.
inline std::vector<std::string> linesWith(const TWTest::CapturingLogger& log, const std::string& text)
{
    std::vector<std::string> out;
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos)
            out.push_back(line);
    return out;
}

inline std::size_t countLines(const TWTest::CapturingLogger& log, const std::string& text)
{
    return linesWith(log, text).size();
}

} // namespace SceneTest
