#pragma once
// The group at the top of a node tree that is also a file: a scene, an asset bag
// or a character. It knows every node of the file by resid and hands out new
// resids, keeps the project name, revision, the files it depends on and the Ovo
// classes it uses, and reads and writes the file body that follows the key asset
// file envelope: fonts, styles, node references, dependencies, its own group record
// and one record per node. Scene graphs, scenes and asset bags derive from it and
// append their own fields after the body (their Write and Read call these first).
//
// Every file of the process is also kept in one registry by project and name, so
// that a file that depends on another one finds the same object. The registry has
// one lock; a file and its nodes belong to the thread that loads or runs it.
#include "assets/KeyAssetFile.h"
#include "scenegraph/FontTables.h"
#include "scenegraph/IClassNode.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/NodeRef.h"
#include "scenegraph/SceneServices.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace TW {

class ISceneGraphFactory;

// Format versions at which the file body changed.
namespace BodyFormat {
inline constexpr std::uint32_t NodeRefTable = 0x90011; // the node-reference table follows the styles
} // namespace BodyFormat

class FileBase : public IClassNode, public ISceneFile, public INodeRecordFile {
public:
    // Deeper trees are refused by the reader: walking and deleting them recurses once per level.
    static constexpr int kMaxTreeDepth = 1024;
    // Files whose records hold files, one inside the other.
    static constexpr int kMaxNestedFiles = 8;
    // The cache folder every body stores.
    static constexpr const char* kCacheFolder = "TW\\CACHE";

    explicit FileBase(const char* name = nullptr, IVisitor* loadVisitor = nullptr);
    // For Clone: the group part, project, revision, next resid, dependencies,
    // classes, load visitor and node factory; no nodes, no envelope, no references.
    FileBase(const FileBase& other);
    // The group part, then project, revision, next resid, the dependencies and the
    // nodes map (the same node objects, still owned by the other file's tree).
    FileBase& operator=(const FileBase& other);
    // Leaves the registry, deletes the children (their resids unregistered) and the
    // scene nodes kept without a parent after a read.
    ~FileBase() override;

    // --- Node operations.
    ISceneFile* GetFileBase() const override { return const_cast<FileBase*>(this); }
    ISceneFile* GetSceneGraph() const override { return const_cast<FileBase*>(this); }
    // A file is never referred to by resid from another file.
    std::uint32_t GetResID() const override { return 0; }
    // The whole file: the envelope from the tables, then the body. The storage must
    // be writing; the file argument is not used (the file is its own).
    void Write(INodeRecordFile& file, Storage& storage) override;
    // The whole file: the envelope, then the body (logged as IAssetBag::LoadAssetBag).
    // A failure leaves the file empty: nothing read so far stays in the tree, the
    // registry of nodes or the node-reference table, and the exception passes on.
    void Read(INodeRecordFile& file, Storage& storage) override;
    bool isFileBase() const override { return true; }
    // Every registered node's, then the compiled class file of every script class
    // (of the filter's names only, when given).
    void collectDependencies(FileRefList& list, const std::vector<NameAtom>* filter) override;
    // The group's, then the class list goes to the key asset file of the given file.
    void registerStrings(INodeRecordFile& file) override;
    void Dump(int) override {}
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    ISceneGNode* Clone() const override;
    // LoadDependency of every registered node in resid order; then ready (6). An
    // IException passes on; any other failure is a fatal error and answers false.
    bool LoadChildDependencies() override;

    // --- File operations.
    // The envelope kind: 0 character, 1 scene, 2 asset bag.
    virtual int GetFileType() const { return KeyAssetFile::Character; }
    virtual void addDependency(FileBase* file);
    // The stored dependencies, each found or made in the registry (without project).
    virtual void readDependencies(Storage& storage);
    void writeDependencies(Storage& storage);
    // Resets the envelope's tables and the font and style tables, then collects the
    // strings of every savable registered node and the file's own.
    virtual void prepareWrite();

    void readFile(Storage& storage) { Read(*this, storage); }
    void writeFile(Storage& storage) { Write(*this, storage); }

    ISceneGNode* findNode(std::uint32_t resid) const override;
    // Every registered node is unbound; next resid 1; the nodes stay where they are.
    void clearNodes();
    void releaseKeyAssetFile() { m_keyAssetFile.reset(); }
    // The envelope of the last read or write. After a read only its tables may be
    // used: the storage it was read from belongs to the caller.
    KeyAssetFile* keyAssetFile() const { return m_keyAssetFile.get(); }

    NameAtom projectName() const;
    // Changed under the registry's lock: other threads look files up by it.
    void setProjectName(NameAtom project);
    std::int32_t revision() const { return m_revision; }
    void setRevision(std::int32_t revision) { m_revision = revision; }
    std::uint32_t nextResID() const { return m_nextResid; }
    void setNextResID(std::uint32_t resid) { m_nextResid = resid; }
    // The live dependencies in list order.
    std::vector<FileBase*> dependencies() const;
    std::size_t dependencyCount() const { return m_dependencies.size(); }
    const std::map<std::uint32_t, ISceneGNode*>& nodes() const { return m_nodes; }
    const std::vector<KeyAssetClass>& classList() const { return m_classes; }
    void setClassList(const std::vector<KeyAssetClass>& classes) { m_classes = classes; }
    IVisitor* loadVisitor() const { return m_loadVisitor; }
    void setLoadVisitor(IVisitor* visitor) { m_loadVisitor = visitor; }
    NodeRefTable& nodeRefs() { return m_nodeRefs; }
    const FontDescriptorTable& fonts() const { return m_fonts; }
    const TextStyleTable& styles() const { return m_styles; }
    const FontDesc& defaultFont() const { return m_fonts.defaultRecord(); }
    const FontStyle& defaultStyle() const { return m_styles.defaultRecord(); }
    // The factory nodes are made with; the runtime's when none is set.
    void setFactory(ISceneGraphFactory* factory) { m_factory = factory; }
    ISceneGraphFactory& factory() const;
    // The same, null when there is neither a factory of the file's nor a runtime's.
    ISceneGraphFactory* factoryIfAny() const;

    // --- ISceneFile.
    MGroup* fileGroup() override { return this; }
    // Never 0: a resid of 0 stands for none.
    std::uint32_t takeNextResID() override;
    // Files the node under its resid unless it is the file itself, has no resid, or
    // the resid is taken.
    bool registerNode(ISceneGNode* node) override;
    // Nothing for 0 or an unknown resid. A group's registered children go first
    // (not below view proxies and proto references); a referenced node lets go of
    // its references; the node is unbound.
    void unregisterNode(std::uint32_t resid) override;
    MGroup* contentsGroup() override { return nullptr; }
    ISceneGNode* findGlobalNode(NameAtom) override { return nullptr; }
    // A plain file has no manager: its tree changes directly.
    ISceneGraphCommands* commands() override { return nullptr; }
    void DeleteNode(ISceneGNode* node) override { freeNode(node); }
    double sceneTime() override { return 0.0; }
    double simulationStep() override { return 0.0; }

    // --- INodeRecordFile, over the key asset file.
    std::uint32_t formatVersion() const override;
    std::uint32_t indexOfString(NameAtom name) const override;
    NameAtom stringAt(std::uint32_t index) const override;
    NameAtom stringOrFirst(std::uint32_t index) const override;
    void addString(NameAtom name) override;
    std::uint32_t indexOfFile(const TWString& name) const override;
    bool fileAt(std::uint32_t index, TWString& name, std::int32_t& version) const override;
    void addFile(const TWString& name, std::int32_t version) override;
    // A node of another class under the resid throws a corrupt-file IException, and
    // so does a class the factory cannot make. New nodes are being read (2), bound
    // to this file and, with a resid, registered.
    ISceneGNode* lookupOrCreate(std::int32_t classId, std::uint32_t resid) override;
    NodeRefTable* nodeRefTable() override { return &m_nodeRefs; }
    std::int32_t addFont(const FontDesc& font) override { return m_fonts.findOrAdd(font); }
    std::int32_t findFont(const FontDesc& font) const override { return m_fonts.find(font); }
    const FontDesc& fontAt(std::int32_t id) const override { return m_fonts.lookup(id); }
    std::int32_t addStyle(const FontStyle& style) override { return m_styles.findOrAdd(style); }
    std::int32_t findStyle(const FontStyle& style) const override { return m_styles.find(style); }
    const FontStyle& styleAt(std::int32_t id) const override { return m_styles.lookup(id); }

    // Whether the node is written as a record of its file (files are not).
    static bool isRecord(const ISceneGNode* node);

    // --- The registry of files, by project and name (atoms compared by identity).
    // The registered file, or a new node of the class from the factory (the
    // runtime's when none is given), named and given the project, and registered.
    // A class that is not a file throws a corrupt-file IException.
    static FileBase* findOrCreateFileBase(NameAtom project, NameAtom name, std::int32_t classId,
                                          ISceneGraphFactory* factory = nullptr);
    static FileBase* findFileBase(NameAtom project, NameAtom name);
    // The first registered file of the class, or null.
    static FileBase* findFileBaseByClass(std::int32_t classId);
    // Unlinks, deletes the file's children (their resids unregistered) and the file.
    static bool removeFileBase(NameAtom project, NameAtom name);
    // Every proto reference of every registered file forgets its cached link.
    static void relinkProtoRefsEverywhere();
    // Deletes every registered file; used at shutdown.
    static void deleteAllFileBases();
    static std::size_t registeredFileCount();
    // The registered files as they are now.
    static std::vector<FileBase*> registeredFiles();
    // Registers a file made elsewhere (a scene loaded by name); false when a file
    // of that project and name is registered already.
    static bool registerFileBase(FileBase* file);

protected:
    // The body after the envelope, through the key asset file.
    void readBody(KeyAssetFile& in);
    void writeBody(KeyAssetFile& out);
    // The fields a file class appends after the body, read and written in the same
    // order; an override calls its base's first. Reading runs inside the file's
    // read, so a failure here leaves the file empty like any other.
    virtual void readAppendedFields(KeyAssetFile&) {}
    virtual void writeAppendedFields(KeyAssetFile&) {}

private:
    struct Dependency {
        std::uint32_t handle;
        // Kept for writing when the file itself is gone.
        NameAtom name;
        std::int32_t classId;
    };

    // The registered resids, for walks during which nodes may come and go.
    std::vector<std::uint32_t> registeredResids() const;
    void readRecords(KeyAssetFile& in);
    void finishRead();
    // Deletes the nodes and their subtrees without recursing, unregistering each.
    void discardTrees(const std::vector<ISceneGNode*>& roots);
    // After a failed read: every node of the tree and every node made by the read.
    void discardReadContent(const std::vector<Dependency>& dependenciesBefore);
    // Refuses a child reference that would make the tree deeper than allowed.
    void checkDepth(ISceneGNode* child);
    void unlinkFromRegistry();

    NameAtom m_projname;
    std::int32_t m_revision = 1;
    std::unique_ptr<KeyAssetFile> m_keyAssetFile;
    FontDescriptorTable m_fonts;
    TextStyleTable m_styles;
    NodeRefTable m_nodeRefs;
    std::uint32_t m_nextResid = 1;
    std::vector<Dependency> m_dependencies;
    std::map<std::uint32_t, ISceneGNode*> m_nodes;
    IVisitor* m_loadVisitor = nullptr;
    std::vector<KeyAssetClass> m_classes;

    ISceneGraphFactory* m_factory = nullptr;
    // While reading: the handles of the nodes the read made, the record being read
    // and its depth below the file (-1 until asked).
    bool m_reading = false;
    std::vector<std::uint32_t> m_made;
    ISceneGNode* m_recordNode = nullptr;
    int m_recordDepth = -1;
    // Scene nodes (class 22) a read left without a parent: the file deletes them.
    std::vector<std::uint32_t> m_keptScenes;
};

} // namespace TW
