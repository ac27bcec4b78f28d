#pragma once
// What the asset-bag tests stand on: bag files written by scene_file.py and
// published in a real SQLite store, the runtime with its node factory, a
// data-file node class with a file reference, a node class whose reader fails
// with a foreign exception, a manager that keeps its commands for undoing, the
// download hooks of the distribution, and a node that records the frames it is
// updated with.
#include "foundation/ScopedInstall.h"
#include "FileFixtures.h"
#include "SceneTestDoubles.h"
#include "assets/ASSQLite.h"
#include "assets/AssetStore.h"
#include "assets/IAssetDesc.h"
#include "foundation/AConfigFile.h"
#include "foundation/AppClock.h"
#include "scenegraph/AssetGroupDownloads.h"
#include "scenegraph/IAssetBag.h"
#include "scenegraph/ISGMgr.h"
#include "support/TempFolder.h"
#include "support/TestAssetGroupDownloads.h"

#include <memory>
#include <stdexcept>

namespace SceneTest {
using namespace TW;

// Class 81 in the bag fixtures: after its node part the index of its file in the
// file-version table (compact unsigned).
class DataNode : public ISceneGNode {
public:
    explicit DataNode(const char* name = nullptr) : ISceneGNode(name) {}
    DataNode(const DataNode&) = default;

    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        return &nodeClassDescription(NodeClass::IDataFileNode);
    }
    ISceneGNode* Clone() const override { return new DataNode(*this); }
    void Read(INodeRecordFile& file, Storage& storage) override
    {
        ISceneGNode::Read(file, storage);
        if (!file.fileAt(storage.readCompactUInt(), ref.name, ref.version))
            throw IException(0x1007, "DataNode: no such file");
    }
    void Write(INodeRecordFile& file, Storage& storage) override
    {
        ISceneGNode::Write(file, storage);
        storage.writeCompactUInt(file.indexOfFile(ref.name));
    }
    void registerStrings(INodeRecordFile& file) override
    {
        ISceneGNode::registerStrings(file);
        file.addFile(ref.name, ref.version);
    }
    void collectDependencies(FileRefList& list, const std::vector<NameAtom>*) override { list.push_back(ref); }
    bool LoadDependency() override
    {
        ++loads();
        return true;
    }
    static int& loads()
    {
        static int n = 0;
        return n;
    }

    FileRef ref;
};

// Class 82 in the damaged fixture: its reader fails with something that is not an IException.
class ForeignNode : public ISceneGNode {
public:
    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        return &nodeClassDescription(NodeClass::IListenerNode);
    }
    ISceneGNode* Clone() const override { return new ForeignNode(*this); }
    void Read(INodeRecordFile&, Storage&) override { throw std::runtime_error("listener from elsewhere"); }
};

// Records the frames it is updated with.
class FrameNode : public ISceneGNode {
public:
    explicit FrameNode(const char* name) : ISceneGNode(name) {}
    void Update(UpdateFrame& frame) override { frames.push_back(frame); }
    std::vector<UpdateFrame> frames;
};

// A bag's manager that keeps every command it ran, so that a test can undo them:
// executing a done command again undoes it.
class HistoryMgr : public ISGMgr {
public:
    using ISGMgr::ISGMgr;
    // Replaces the bag's manager with a new one of these.
    // The bag's previous manager goes; the bag takes this one with it when it goes.
    static HistoryMgr& install(IAssetBag& bag, ISceneGraphFactory& factory)
    {
        auto* manager = new HistoryMgr(&factory);
        manager->SetSceneGraph(&bag);
        return *manager;
    }
    ~HistoryMgr() override { history.clear(); }
    void dispose(std::unique_ptr<ACommand> command, bool) override { history.push_back(std::move(command)); }
    std::vector<std::int32_t> kinds() const
    {
        std::vector<std::int32_t> out;
        for (const auto& c : history)
            out.push_back(static_cast<const ISGCommand&>(*c).kind());
        return out;
    }
    // Undoes every command, the last first, and forgets them.
    void undoAll()
    {
        std::vector<std::unique_ptr<ACommand>> done = std::move(history);
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            (*it)->Execute();
            EXPECT_EQ((*it)->state(), CommandState::Undone);
        }
    }
    std::vector<std::unique_ptr<ACommand>> history;
};


inline ISceneGNode* makeDataNode()
{
    return new DataNode();
}
inline ISceneGNode* makeForeignNode()
{
    return new ForeignNode();
}

// A real SQLite store in a temporary folder as the search path "default", the
// node classes of the fixtures, the runtime with its factory (it unloads a bag
// by removing it from the registry), and a clock the test moves. Everything is
// put back at the end.
class BagWorld {
public:
    BagWorld()
    {
        DataNode::loads() = 0;
        runtime.factory = &factory;
        runtime.unloadBag = [](IAssetBag* bag) { FileBase::removeFileBase(bag->projectName(), bag->name()); };
        config.setValue("localStore", "type", "sqlite");
        config.setValue("localStore", "filename", TWString(folder / "localstore.db"));
        config.setValue("Download", "assetSearchPath", "localStore");
        EXPECT_TRUE(AssetStore::initialize(config, "Download"));
    }
    ~BagWorld()
    {
        FileBase::deleteAllFileBases();
        AssetStore::deinitialize();
    }
    BagWorld(const BagWorld&) = delete;
    BagWorld& operator=(const BagWorld&) = delete;

    // Publishes the bytes in the store under the name and revision.
    void publish(const TWString& name, std::int32_t revision, const std::string& bytes)
    {
        CountedPointer<StoreBackend> store = AssetStore::cachedStore("localStore");
        ASSERT_NE(dynamic_cast<ASSQLite*>(store.get()), nullptr);
        PublishRecord record;
        record.file = FileRef(name, revision, static_cast<std::int32_t>(bytes.size()));
        record.data = bytes.data();
        record.length = static_cast<std::uint32_t>(bytes.size());
        ASSERT_TRUE(store->publish(record)) << name;
    }
    // The bag of the project and name, found or made.
    IAssetBag* bag(const char* project, const char* name)
    {
        return IAssetBag::findOrCreateBag(atom(project), atom(name), &factory);
    }
    // The fixture published under the bag's run-time file name, at the revision
    // its envelope carries unless another is given.
    IAssetBag* publishedBag(const std::string& fixture, const char* project, std::int32_t revision = 0)
    {
        const FileFixture& f = fileFixture(fixture);
        IAssetBag* b = bag(project, f.name.c_str());
        publish(b->MakeFileName(ISceneGraph::kRunTimeFile), revision ? revision : envelopeRevision(f.bytes), f.bytes);
        return b;
    }
    static std::int32_t envelopeRevision(const std::string& bytes)
    {
        std::int32_t revision = 0;
        for (std::size_t i = 8; i < 12 && i < bytes.size(); ++i)
            revision = (revision << 8) | static_cast<unsigned char>(bytes[i]);
        return revision;
    }

    TWTest::TempFolder folder{"tw-assetbag-"};
    MemoryConfigFile config;
    ISceneGraphFactory factory;
    TestRuntime runtime;
    std::uint32_t clock = 100000;

private:
    ScopedInstall<NodeFactory> m_data{nodeFactorySlot(NodeClass::IDataFileNode), &makeDataNode};
    ScopedInstall<NodeFactory> m_foreign{nodeFactorySlot(NodeClass::IListenerNode), &makeForeignNode};
    ScopedInstall<IAssetDesc::FileFetcher> m_fetcher{&IAssetDesc::setFileFetcher, nullptr};
    ScopedInstall<std::function<std::uint32_t()>> m_clock{&setAppClockSource, [this] { return clock; }};
};

} // namespace SceneTest
