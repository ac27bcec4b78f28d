#pragma once
// The node class and the files that the file fixtures need: a node holding a
// font, a style and a node reference (class 30), and files of each envelope kind,
// the asset bag with a field of its own after the body. Used by the tests and the
// fuzz target.
#include "foundation/ScopedInstall.h"
#include "foundation/Storage.h"
#include "scenegraph/FileBase.h"
#include "scenegraph/NodeRef.h"

#include <optional>

namespace SceneTest {
using namespace TW;

// Class 30 in the fixtures: after its node part a font id, a style id and a node
// reference, each a signed compact integer (-1 for none).
class RefNode : public ISceneGNode {
public:
    explicit RefNode(const char* name = nullptr) : ISceneGNode(name) {}
    RefNode(const RefNode& other) = default;

    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        return &nodeClassDescription(NodeClass::INodeReference);
    }
    ISceneGNode* Clone() const override { return new RefNode(*this); }
    void Write(INodeRecordFile& file, Storage& storage) override
    {
        ISceneGNode::Write(file, storage);
        storage.writeCompactInt(font ? file.findFont(*font) : -1);
        storage.writeCompactInt(style ? file.findStyle(*style) : -1);
        holder.Write(storage);
    }
    void Read(INodeRecordFile& file, Storage& storage) override
    {
        ISceneGNode::Read(file, storage);
        font.reset();
        style.reset();
        if (const std::int32_t id = storage.readCompactInt(); id != -1)
            font = file.fontAt(id);
        if (const std::int32_t id = storage.readCompactInt(); id != -1)
            style = file.styleAt(id);
        holder.Read(file, storage);
    }
    void registerStrings(INodeRecordFile& file) override
    {
        ISceneGNode::registerStrings(file);
        if (font)
            file.addFont(*font);
        if (style)
            file.addStyle(*style);
    }

    std::optional<FontDesc> font;
    std::optional<FontStyle> style;
    NodeRefHolder holder;
};

inline ISceneGNode* makeRefNode()
{
    return new RefNode();
}

// Makes class 30 a RefNode for the life of the guard.
class RefNodeClass {
    ScopedInstall<NodeFactory> m_install{nodeFactorySlot(NodeClass::INodeReference), &makeRefNode};
};

// Deletes every file the registry made while a test ran.
struct RegistryCleanup {
    ~RegistryCleanup() { FileBase::deleteAllFileBases(); }
};

// A file of an envelope kind; the asset bag (2) keeps the envelope's subkeys and
// stores a number of its own after the body.
class KindFile : public FileBase {
public:
    explicit KindFile(int kind, const char* name = nullptr) : FileBase(name), kind(kind) {}

    int GetFileType() const override { return kind; }
    void Read(INodeRecordFile& file, Storage& storage) override
    {
        FileBase::Read(file, storage);
        if (kind != KeyAssetFile::AssetBag)
            return;
        subkeys = keyAssetFile()->subkeys();
        own = keyAssetFile()->readCompactInt();
    }
    void Write(INodeRecordFile& file, Storage& storage) override
    {
        FileBase::Write(file, storage);
        if (kind == KeyAssetFile::AssetBag)
            keyAssetFile()->writeCompactInt(own);
    }
    void registerStrings(INodeRecordFile& file) override
    {
        FileBase::registerStrings(file);
        if (kind == KeyAssetFile::AssetBag && &file == this)
            keyAssetFile()->setSubkeys(subkeys);
    }

    int kind;
    std::vector<TWString> subkeys;
    std::int32_t own = 0;
};

} // namespace SceneTest
