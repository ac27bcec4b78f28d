#pragma once
// Node records without strings, files or children: a node written as the file
// writes it and read back into another node.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/NodeRecordFile.h"

#include <cstddef>
#include <cstdint>

namespace TW {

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

// The node's record as the file writes it, read back into another node by a
// file of the given version (the file reads the resid and the name itself);
// answers how many bytes of the record were left unread.
inline std::size_t copyRecord(ISceneGNode& from, ISceneGNode& to, std::uint32_t version = RecordFormat::Current)
{
    PlainRecordFile writing(RecordFormat::Current);
    MemStorage out;
    from.Write(writing, out);
    MemStorage in(out.buffer(), false);
    in.readCompactUInt();
    in.readCompactUInt();
    PlainRecordFile reading(version);
    to.Read(reading, in);
    return out.buffer().size() - std::size_t(in.position());
}

} // namespace TW
