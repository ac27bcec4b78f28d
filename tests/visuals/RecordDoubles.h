#pragma once
// Record-file double shared by the node record tests of this folder.
#include "foundation/IException.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/NodeRef.h"

#include <map>
#include <vector>

namespace VisualsTest {
using namespace TW;

// A file for node records: a growing string table, node references in the
// table given and the format version given.
class RecordDouble : public INodeRecordFile {
public:
    explicit RecordDouble(NodeRefTable* refs, std::uint32_t version = RecordFormat::Current)
        : m_refs(refs), m_version(version)
    {
        m_strings.push_back(NameAtom());
    }
    std::uint32_t formatVersion() const override { return m_version; }
    void setVersion(std::uint32_t v) { m_version = v; }
    std::uint32_t indexOfString(NameAtom name) const override
    {
        for (std::size_t i = 0; i < m_strings.size(); ++i)
            if (m_strings[i] == name)
                return static_cast<std::uint32_t>(i);
        return 0;
    }
    NameAtom stringAt(std::uint32_t index) const override
    {
        return index < m_strings.size() ? m_strings[index] : m_strings[0];
    }
    void addString(NameAtom name) override
    {
        if (indexOfString(name) == 0 && !name.isNull())
            m_strings.push_back(name);
    }
    std::uint32_t indexOfFile(const TWString&) const override { return kNoFileIndex; }
    bool fileAt(std::uint32_t, TWString&, std::int32_t&) const override { return false; }
    void addFile(const TWString&, std::int32_t) override { }
    // Only the nodes listed in byResid.
    ISceneGNode* lookupOrCreate(std::int32_t, std::uint32_t resid) override
    {
        const auto it = byResid.find(resid);
        if (it == byResid.end())
            throw IException(ErrorCode::General, "no such node in these records");
        return it->second;
    }
    std::map<std::uint32_t, ISceneGNode*> byResid;
    NodeRefTable* nodeRefTable() override { return m_refs; }

private:
    std::vector<NameAtom> m_strings;
    NodeRefTable* m_refs;
    std::uint32_t m_version;
};

} // namespace VisualsTest
