#pragma once
// A record file for runs stored on their own, outside a scene file: the font
// and style tables through which runs name their format, and the nodes that
// graphic runs name by resid (registered by whoever holds them); no strings, no
// file versions, no child nodes.
#include "scenegraph/FontTables.h"
#include "scenegraph/NodeRecordFile.h"

#include <map>

namespace TW {

class RunRecordFile : public INodeRecordFile {
public:
    explicit RunRecordFile(std::uint32_t version = RecordFormat::Current) : m_version(version) { }

    std::uint32_t formatVersion() const override { return m_version; }
    std::uint32_t indexOfString(NameAtom) const override { return 0; }
    NameAtom stringAt(std::uint32_t) const override { return NameAtom(); }
    void addString(NameAtom) override { }
    std::uint32_t indexOfFile(const TWString&) const override { return kNoFileIndex; }
    bool fileAt(std::uint32_t, TWString&, std::int32_t&) const override { return false; }
    void addFile(const TWString&, std::int32_t) override { }
    // Throws: runs hold no child nodes.
    ISceneGNode* lookupOrCreate(std::int32_t classId, std::uint32_t resid) override;
    ISceneGNode* findNode(std::uint32_t resid) const override
    {
        const auto it = m_nodes.find(resid);
        return it == m_nodes.end() ? nullptr : it->second;
    }
    // Names the node by the resid for the graphic runs read afterwards.
    void addNode(std::uint32_t resid, ISceneGNode* node) { m_nodes[resid] = node; }

    std::int32_t addFont(const FontDesc& font) override { return m_fonts.findOrAdd(font); }
    std::int32_t findFont(const FontDesc& font) const override { return m_fonts.find(font); }
    const FontDesc& fontAt(std::int32_t id) const override { return m_fonts.lookup(id); }
    std::int32_t addStyle(const FontStyle& style) override { return m_styles.findOrAdd(style); }
    std::int32_t findStyle(const FontStyle& style) const override { return m_styles.find(style); }
    const FontStyle& styleAt(std::int32_t id) const override { return m_styles.lookup(id); }

    FontDescriptorTable& fonts() { return m_fonts; }
    TextStyleTable& styles() { return m_styles; }

private:
    std::uint32_t m_version;
    FontDescriptorTable m_fonts;
    TextStyleTable m_styles;
    std::map<std::uint32_t, ISceneGNode*> m_nodes;
};

} // namespace TW
