#pragma once
// What the visual node tests share: a parent that records what its children
// announce, and a record file that only knows its format version.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"

#include <string>
#include <vector>

namespace VisualsTest {
using namespace TW;

// Holds the node under test, active, and keeps the names of the properties its
// descendants announce, in order.
class Announcements : public MGroup {
public:
    explicit Announcements(ISceneGNode* child) : MGroup("parent")
    {
        AddChild(child);
        m_flags |= NodeFlag::Active;
        child->onActiveTraversal(true);
        names.clear(); // what activation announced
    }
    void HandleChildMessage(NodeMessage& message) override
    {
        if (message.code == NodeMessageCode::PropertyChanged && message.values && !message.values->empty())
            names.push_back((*message.values)[0].descriptor->name().c_str());
    }
    std::string joined() const
    {
        std::string out;
        for (const std::string& n : names)
            out += (out.empty() ? "" : " ") + n;
        return out;
    }

    std::vector<std::string> names;
};

// Node records without strings, files or children.
class PlainRecordFile : public INodeRecordFile {
public:
    explicit PlainRecordFile(std::uint32_t version) : m_version(version) { }
    std::uint32_t formatVersion() const override { return m_version; }
    std::uint32_t indexOfString(NameAtom) const override { return 0; }
    NameAtom stringAt(std::uint32_t) const override { return NameAtom(); }
    void addString(NameAtom) override { }
    std::uint32_t indexOfFile(const TWString&) const override { return kNoFileIndex; }
    bool fileAt(std::uint32_t, TWString&, std::int32_t&) const override { return false; }
    void addFile(const TWString&, std::int32_t) override { }
    ISceneGNode* lookupOrCreate(std::int32_t, std::uint32_t) override
    {
        throw IException(ErrorCode::General, "no children in these records");
    }

private:
    std::uint32_t m_version;
};

inline const PropertyDescriptor* prop(std::uint32_t id)
{
    return propertyDescriptor(id);
}

// A node's record as the file writes it, and read back into another node of a
// file of the given version (the file reads the resid and the name itself).
inline void copyRecord(ISceneGNode& from, ISceneGNode& to, std::uint32_t version)
{
    PlainRecordFile writing(RecordFormat::Current);
    MemStorage out;
    from.Write(writing, out);
    MemStorage in(out.buffer(), false);
    in.readCompactUInt();
    in.readCompactUInt();
    PlainRecordFile reading(version);
    to.Read(reading, in);
}

} // namespace VisualsTest
