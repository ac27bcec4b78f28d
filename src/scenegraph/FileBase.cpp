/*
 * Keeps the nodes of one scene file in a registry by resid, and writes and reads that file as a
 * stream of tables and node records. Write collects the tables first, because the body refers to
 * strings by index; readBody takes the parts back in the same order. While reading, a node may be
 * made by a reference before its own record arrives, and both meet through the resid. A failed
 * read takes its nodes apart again. Nodes left without a parent are freed at the end of a read,
 * except scenes, which the file keeps by handle.
 */
#include "scenegraph/FileBase.h"

#include "assets/AssetError.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/NodeHandles.h"

#include <algorithm>
#include <unordered_set>

namespace TW {

namespace {

// Files read inside the records of other files, on this thread.
thread_local int t_nestedReads = 0;

// Counts one level of nesting for as long as it lives. At the limit the constructor throws before
// counting, and since no destructor runs for an object whose constructor threw, the count stays
// balanced.
class NestedRead {
public:
    NestedRead()
    {
        if (t_nestedReads >= FileBase::kMaxNestedFiles)
            throw IException(AssetError::CorruptFile,
                             formatString(64, "FileBase: files nested deeper than %d", FileBase::kMaxNestedFiles));
        ++t_nestedReads;
    }
    ~NestedRead() { --t_nestedReads; }
    NestedRead(const NestedRead&) = delete;
    NestedRead& operator=(const NestedRead&) = delete;
};

[[noreturn]] void throwCorrupt(const TWString& text)
{
    throw IException(AssetError::CorruptFile, text);
}

// A stored project name that stands for none.
bool isNoProject(const TWString& stored)
{
    return stored.empty() || stored == "TW\\";
}

// Null when the handle resolves to nothing or to a node that is no file.
FileBase* liveFile(std::uint32_t handle)
{
    return dynamic_cast<FileBase*>(NodeHandles::resolve(handle));
}

} // namespace

// --- Life.

FileBase::FileBase(const char* name, IVisitor* loadVisitor)
    : IClassNode(name), m_nodeRefs(this), m_loadVisitor(loadVisitor)
{
}

// The node registry, the kept scenes and the open envelope are not taken over, and the reference
// table starts new for this file. Clone copies the children in a second step.
FileBase::FileBase(const FileBase& other)
    : IClassNode(other), ISceneFile(), INodeRecordFile(), m_projname(other.projectName()),
      m_revision(other.m_revision), m_nodeRefs(this), m_nextResid(other.m_nextResid), m_dependencies(other.m_dependencies),
      m_loadVisitor(other.m_loadVisitor), m_classes(other.m_classes), m_factory(other.m_factory)
{
}

FileBase& FileBase::operator=(const FileBase& other)
{
    if (this == &other)
        return *this;
    MGroup::operator=(other);
    setProjectName(other.projectName());
    m_revision = other.m_revision;
    m_nextResid = other.m_nextResid;
    m_dependencies = other.m_dependencies;
    m_nodes = other.m_nodes;
    return *this;
}

FileBase::~FileBase()
{
    unlinkFromRegistry();
    // While the file still answers for its nodes: children leave the registry of
    // nodes and the reference table as they go.
    DeleteAllChildren();
    std::vector<ISceneGNode*> kept;
    // These are handles because a scene may have been deleted since the read. One that has got a
    // parent by now belongs to that parent and is left alone.
    for (std::uint32_t handle : m_keptScenes) {
        ISceneGNode* node = NodeHandles::resolve(handle);
        if (node && node != this && !node->parent() && std::find(kept.begin(), kept.end(), node) == kept.end())
            kept.push_back(node);
    }
    m_keptScenes.clear();
    // The trees go before the registry is cleared, since discardTrees looks the nodes up in it.
    discardTrees(kept);
    m_classes.clear();
    m_nodes.clear();
    m_dependencies.clear();
    m_nodeRefs.clear();
}

const ISceneGNodeClassDescription* FileBase::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::FileBase);
}

ISceneGNode* FileBase::Clone() const
{
    // The unique_ptr frees the half-built copy when cloning a child throws; on success the caller
    // owns the result.
    auto copy = std::make_unique<FileBase>(*this);
    cloneChildrenInto(copy.get());
    return copy.release();
}

ISceneGraphFactory* FileBase::factoryIfAny() const
{
    if (m_factory)
        return m_factory;
    if (ISceneRuntime* rt = sceneRuntime())
        return rt->nodeFactory();
    return nullptr;
}

ISceneGraphFactory& FileBase::factory() const
{
    if (ISceneGraphFactory* f = factoryIfAny())
        return *f;
    throw IException(ErrorCode::CheckFailed, "FileBase: no node factory");
}

// --- Registry of nodes.

std::uint32_t FileBase::takeNextResID()
{
    // 0 means no resid, so a counter standing at 0 is moved to 1 before an id is handed out.
    if (m_nextResid == 0)
        m_nextResid = 1;
    return m_nextResid++;
}

bool FileBase::registerNode(ISceneGNode* node)
{
    // Nodes without a resid and the file itself stay outside the registry. emplace does not
    // replace: when the resid is taken, the earlier node stays and the answer is false.
    if (!node || node == this || node->resid() == 0)
        return false;
    return m_nodes.emplace(node->resid(), node).second;
}

// Takes a node and its registered subtree out of the registry without deleting them. An entry is
// met twice: first it pushes its children, then, when they are done, it goes itself. For node 5
// with children 6 and 7 the stack becomes 5, 7, 6, and the order of removal is 6, 7, 5.
void FileBase::unregisterNode(std::uint32_t resid)
{
    if (resid == 0)
        return;
    // Children first, without recursing: trees may be deep.
    struct Step {
        std::uint32_t resid;
        bool expanded;
    };
    std::vector<Step> steps{{resid, false}};
    std::unordered_set<const ISceneGNode*> expanded;
    while (!steps.empty()) {
        auto it = m_nodes.find(steps.back().resid);
        if (it == m_nodes.end()) {
            steps.pop_back();
            continue;
        }
        ISceneGNode* node = it->second;
        if (!steps.back().expanded) {
            // This is set before the pushes, which can move the vector's storage.
            steps.back().expanded = true;
            const std::int32_t classId = node->GetClassID();
            MGroup* group = node->asGroup();
            // Children below a proxy or a proto reference are not followed. The set keeps a node
            // that is reached again through a loop from pushing its children a second time.
            if (group && classId != NodeClassId::IViewNodeProxy && classId != NodeClassId::IProtoRef &&
                expanded.insert(node).second) {
                const std::vector<ISceneGNode*>& children = group->children();
                for (auto child = children.rbegin(); child != children.rend(); ++child)
                    if ((*child)->resid() != 0)
                        steps.push_back({(*child)->resid(), false});
            }
            continue;
        }
        steps.pop_back();
        m_nodes.erase(it);
        if (node->referenceCount() != 0)
            m_nodeRefs.forgetNode(node);
        node->bindToScene(0, nullptr);
    }
}

ISceneGNode* FileBase::findNode(std::uint32_t resid) const
{
    auto it = m_nodes.find(resid);
    return it == m_nodes.end() ? nullptr : it->second;
}

void FileBase::clearNodes()
{
    // The nodes are unbound but not deleted, and numbering starts over.
    for (const auto& [resid, node] : m_nodes)
        node->bindToScene(0, nullptr);
    m_nodes.clear();
    m_nextResid = 1;
}

// Finds the node that a reference or a record names, or makes it. A reference may come before the
// record: the node made for it is registered under the resid, and the later record fills that same
// node, provided the class agrees. With resid 0 there is nothing to find, so each call makes a new
// node.
ISceneGNode* FileBase::lookupOrCreate(std::int32_t classId, std::uint32_t resid)
{
    ISceneGNode* node = resid != 0 ? findNode(resid) : nullptr;
    if (node) {
        if (node->GetClassID() != classId)
            throwCorrupt(formatString(128, "FileBase: resid %u is a node of class %d, not %d", resid,
                                      node->GetClassID(), classId));
    } else {
        node = factory().CreateNode(classId);
        if (!node)
            throwCorrupt(formatString(64, "FileBase: no node class has the id %d", classId));
        node->bindToScene(resid, this);
        node->setLoadState(LoadState::BeingRead);
        registerNode(node);
        // A node with resid 0 is not in the registry, so this list is what lets the read free it
        // later if no group takes it.
        if (m_reading)
            m_made.push_back(node->handle());
    }
    // m_recordNode is set while a record's content is being read, when this node may become its
    // child.
    if (m_recordNode)
        checkDepth(node);
    return node;
}

// Refuses a child that would take the tree under the current record past kMaxTreeDepth, before the
// group accepts it. The child's subtree is walked level by level, without recursion.
void FileBase::checkDepth(ISceneGNode* child)
{
    // Only a node without a parent is taken as a child; a loop is skipped by the group.
    if (child->parent() || child == m_recordNode || child->isAncestorOf(m_recordNode))
        return;
    // A negative depth is one not yet worked out for this record; the walk up to the root is then
    // done once for all its children.
    if (m_recordDepth < 0) {
        m_recordDepth = 0;
        for (const MGroup* p = m_recordNode->parent(); p; p = p->parent())
            ++m_recordDepth;
    }
    // With two ancestors above the record its depth is 2 and the child's is 3; if the child has
    // two more levels below it, deepest ends at 5. The limit also ends the loop should the subtree
    // contain a cycle.
    int deepest = m_recordDepth + 1;
    std::vector<const ISceneGNode*> level{child};
    while (deepest <= kMaxTreeDepth) {
        std::vector<const ISceneGNode*> next;
        for (const ISceneGNode* n : level)
            if (MGroup* g = const_cast<ISceneGNode*>(n)->asGroup())
                next.insert(next.end(), g->children().begin(), g->children().end());
        if (next.empty())
            return;
        level.swap(next);
        ++deepest;
    }
    throwCorrupt(formatString(64, "FileBase: nodes nested deeper than %d levels", kMaxTreeDepth));
}

// Frees the given nodes and what lies below them, once each. They are unregistered first, then
// detached and only then freed, so that none is freed while another in the list still has it as
// parent or child.
void FileBase::discardTrees(const std::vector<ISceneGNode*>& roots)
{
    std::vector<ISceneGNode*> all;
    // Seeding the set with the file keeps it from being freed when it turns up in a tree.
    std::unordered_set<const ISceneGNode*> seen{this};
    for (ISceneGNode* root : roots)
        if (root && seen.insert(root).second)
            all.push_back(root);
    // The list grows while it is walked, so the loop uses an index; iterators would be
    // invalidated.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (MGroup* g = all[i]->asGroup())
            for (ISceneGNode* child : g->children())
                if (seen.insert(child).second)
                    all.push_back(child);
    for (ISceneGNode* node : all) {
        auto it = m_nodes.find(node->resid());
        // The resid may be registered to a different node, whose entry has to stay.
        if (it != m_nodes.end() && it->second == node) {
            m_nodes.erase(it);
            if (node->referenceCount() != 0)
                m_nodeRefs.forgetNode(node);
            node->bindToScene(0, nullptr);
        }
    }
    // Taken apart first, so that no destructor walks a subtree.
    for (ISceneGNode* node : all) {
        if (MGroup* g = node->asGroup())
            while (g->childCount() > 0)
                g->RemoveChildAt(-1, false);
    }
    // A node can still hang under a group outside the list, which would otherwise be left with a
    // dangling child.
    for (ISceneGNode* node : all)
        if (MGroup* holder = node->parent())
            holder->RemoveChild(node, false);
    for (ISceneGNode* node : all)
        freeNode(node);
}

void FileBase::discardReadContent(const std::vector<Dependency>& dependenciesBefore)
{
    // After a failed read a node may be known as a child of the file, by its resid, or just as one
    // that was made, so all three sources are gathered. The overlap does no harm, since
    // discardTrees takes a node once.
    std::vector<ISceneGNode*> roots(children().begin(), children().end());
    for (const auto& [resid, node] : m_nodes)
        roots.push_back(node);
    for (std::uint32_t handle : m_made)
        if (ISceneGNode* node = NodeHandles::resolve(handle))
            roots.push_back(node);
    m_made.clear();
    // The children are only detached at this point; discardTrees frees them below.
    while (childCount() > 0)
        RemoveChildAt(-1, false);
    m_nodeRefs.clear();
    discardTrees(roots);
    m_nodes.clear();
    m_nextResid = 1;
    // Dependencies added before the read survive it, and those the file brought are dropped.
    m_dependencies = dependenciesBefore;
    m_fonts.clear();
    m_styles.clear();
    m_keyAssetFile.reset();
}

// --- Dependencies.

void FileBase::addDependency(FileBase* file)
{
    if (!file)
        return;
    const std::uint32_t handle = file->handle();
    // Two entries are the same when their handles match; the name plays no part.
    for (const Dependency& d : m_dependencies)
        if (d.handle == handle)
            return;
    m_dependencies.push_back({handle, file->name(), file->GetClassID()});
}

std::vector<FileBase*> FileBase::dependencies() const
{
    std::vector<FileBase*> out;
    for (const Dependency& d : m_dependencies)
        if (FileBase* file = liveFile(d.handle))
            out.push_back(file);
    return out;
}

void FileBase::readDependencies(Storage& storage)
{
    const std::uint32_t count = storage.readCompactUInt();
    for (std::uint32_t i = 0; i < count; ++i) {
        TWString name;
        storage >> name;
        // The id is stored in one byte and taken as unsigned, so 200 comes back as 200 and not as
        // -56.
        const std::int32_t classId = static_cast<std::uint8_t>(storage.readByte());
        if (name.empty())
            throwCorrupt("FileBase: a dependency without a name");
        FileBase* file = findOrCreateFileBase(NameAtom(), NameAtomTable::intern(name), classId, &factory());
        m_dependencies.push_back({file->handle(), file->name(), file->GetClassID()});
    }
}

void FileBase::writeDependencies(Storage& storage)
{
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_dependencies.size()));
    for (const Dependency& d : m_dependencies) {
        // A file that is gone is still named, as it was when it was added.
        FileBase* file = liveFile(d.handle);
        const NameAtom name = file ? file->name() : d.name;
        const std::int32_t classId = file ? file->GetClassID() : d.classId;
        TW_LOG(LogLevel::Trace, "SG", "FileBase", "writeDependencies",
               formatString(320, "    name: '%.256s' type=%d", name.c_str(), classId));
        storage << name.text();
        storage.writeByte(static_cast<char>(classId));
        // Writing this file also raises the revision of the live files it depends on, in memory.
        if (file)
            ++file->m_revision;
    }
}

std::vector<std::uint32_t> FileBase::registeredResids() const
{
    // This is a snapshot for loops that call into nodes: such a call may change the registry,
    // which could invalidate an iterator over it. The callers look each resid up again and skip
    // those that are gone.
    std::vector<std::uint32_t> resids;
    resids.reserve(m_nodes.size());
    for (const auto& [resid, node] : m_nodes)
        resids.push_back(resid);
    return resids;
}

void FileBase::collectDependencies(FileRefList& list, const std::vector<NameAtom>* filter)
{
    for (std::uint32_t resid : registeredResids())
        if (ISceneGNode* node = findNode(resid))
            node->collectDependencies(list, filter);
    // Classes with a script add their class file as well, when the filter is null or names them.
    for (const KeyAssetClass& c : m_classes) {
        if (!c.script)
            continue;
        if (filter && std::find(filter->begin(), filter->end(), c.name) == filter->end())
            continue;
        FileRef ref;
        makeFileName(c.name.text(), static_cast<std::int32_t>(c.version), KeyAssetFile::ClassFile, ref);
        list.push_back(ref);
    }
}

bool FileBase::LoadChildDependencies()
{
    for (std::uint32_t resid : registeredResids()) {
        ISceneGNode* node = findNode(resid);
        if (!node)
            continue;
        // An IException goes on to the caller, while any other exception is reported as fatal. The
        // order of the handlers matters, as the catch-all would take both.
        try {
            node->LoadDependency();
        } catch (const IException&) {
            throw;
        } catch (...) {
            TW_LOG(LogLevel::Error, "RT", "FileBase", "LoadDependencies", "LoadDependencies failure " << resid);
            sceneFatalError(formatString(320, "LoadDepLoaded fatal %.256s", name().c_str()));
            // The program is ending: the file stays not ready.
            return false;
        }
    }
    // A state above 5 is left as it is.
    if (m_loadState <= 5)
        m_loadState = LoadState::Ready;
    return true;
}

// --- Strings, files, fonts.

std::uint32_t FileBase::formatVersion() const
{
    // While a file is read, its own version decides how the records are parsed. When writing, or
    // with no envelope, the runtime's version applies.
    if (m_keyAssetFile && !m_keyAssetFile->isWriting())
        return m_keyAssetFile->formatVersion();
    return getRuntimeFormatVersion();
}

std::uint32_t FileBase::indexOfString(NameAtom name) const
{
    return m_keyAssetFile ? m_keyAssetFile->strings().indexOf(name) : 0;
}

NameAtom FileBase::stringAt(std::uint32_t index) const
{
    // Beyond the table: entry 0, the empty name (stored files carry such indexes).
    return m_keyAssetFile ? m_keyAssetFile->strings().at(index) : NameAtomTable::emptyAtom();
}

NameAtom FileBase::stringOrFirst(std::uint32_t index) const
{
    if (!m_keyAssetFile)
        return NameAtomTable::emptyAtom();
    // Unlike stringAt this refuses an empty table, where there is no first entry to fall back on.
    if (m_keyAssetFile->strings().size() == 0)
        throwCorrupt(formatString(64, "FileBase: string index %u of an empty table", index));
    return m_keyAssetFile->strings().at(index);
}

void FileBase::addString(NameAtom name)
{
    if (m_keyAssetFile)
        m_keyAssetFile->strings().add(name);
}

std::uint32_t FileBase::indexOfFile(const TWString& name) const
{
    if (!m_keyAssetFile)
        return kNoFileIndex;
    const std::int32_t index = m_keyAssetFile->indexOfFile(FileRef(name, 1));
    return index < 0 ? kNoFileIndex : static_cast<std::uint32_t>(index);
}

bool FileBase::fileAt(std::uint32_t index, TWString& name, std::int32_t& version) const
{
    // On false the outputs are left untouched.
    if (!m_keyAssetFile || index >= m_keyAssetFile->files().size())
        return false;
    const FileRef& ref = m_keyAssetFile->files()[index];
    name = ref.name;
    version = ref.version;
    return true;
}

void FileBase::addFile(const TWString& name, std::int32_t version)
{
    if (m_keyAssetFile)
        m_keyAssetFile->addFile(FileRef(name, version));
}

void FileBase::registerStrings(INodeRecordFile& file)
{
    IClassNode::registerStrings(file);
    auto* into = dynamic_cast<FileBase*>(&file);
    // The class table goes to the file being written, which in prepareWrite is this one.
    if (into && into->m_keyAssetFile)
        into->m_keyAssetFile->setClassTable(m_classes);
}

// --- Writing.

void FileBase::prepareWrite()
{
    // The tables are collected afresh, so that entries of an earlier write do not linger.
    if (m_keyAssetFile)
        m_keyAssetFile->resetTables();
    m_fonts.clear();
    m_styles.clear();
    m_nodeRefs.prepareWrite();
    // The pointers are copied first so that a node registered during the calls cannot upset the
    // loop.
    std::vector<ISceneGNode*> nodes;
    nodes.reserve(m_nodes.size());
    for (const auto& [resid, node] : m_nodes)
        nodes.push_back(node);
    for (ISceneGNode* node : nodes)
        if (isRecord(node))
            node->registerStrings(*this);
    registerStrings(*this);
}

bool FileBase::isRecord(const ISceneGNode* node)
{
    // A file held here (a scene a node reference names) is no record of this one:
    // it could not be read back as one.
    return node->isSavable() && !dynamic_cast<const FileBase*>(node);
}

void FileBase::Write(INodeRecordFile&, Storage& storage)
{
    if (!storage.isWriting())
        throw IException(ErrorCode::CheckFailed, "FileBase::Write: the storage is not open for writing");
    m_keyAssetFile = std::make_unique<KeyAssetFile>(&storage, static_cast<std::uint32_t>(m_revision), GetFileType());
    // The tables have to be complete before the envelope is written, since the body after it only
    // looks indexes up.
    prepareWrite();
    m_keyAssetFile->write();
    writeBody(*m_keyAssetFile);
}

// readBody takes these parts in the same order, so a change here needs the same change there, with
// a version test for files already stored.
void FileBase::writeBody(KeyAssetFile& out)
{
    out.writeCompactUInt(m_nextResid);
    out << TWString(kCacheFolder);
    out << projectName().text();
    out.writeCompactUInt(static_cast<std::uint32_t>(m_fonts.size()));
    for (const FontDesc& font : m_fonts.records())
        writeFontDescriptor(out, font);
    out.writeCompactUInt(static_cast<std::uint32_t>(m_styles.size()));
    for (const FontStyle& style : m_styles.records())
        writeTextStyle(out, style);
    m_nodeRefs.Write(*this, out);
    writeDependencies(out);
    MGroup::Write(*this, out);
    // This uses the same test as the loop below; a different count would make the reader run past
    // the records or stop early.
    const auto savable = std::count_if(m_nodes.begin(), m_nodes.end(), [](const auto& e) { return isRecord(e.second); });
    out.writeCompactUInt(static_cast<std::uint32_t>(savable));
    for (const auto& [resid, node] : m_nodes) {
        if (!isRecord(node)) {
            TW_LOG(LogLevel::Trace, "SG", "FileBase", "Write", "    NOT SAVING Node=" << node->path());
            continue;
        }
        TW_LOG(LogLevel::Trace, "SG", "FileBase", "Write",
               formatString(320, "    ResID=%u '%.256s' OwnerID=%u", resid, node->name().c_str(),
                            node->parent() ? node->parent()->GetResID() : 0u));
        // The reader takes the class byte, a resid and a name index before it calls the node's
        // Read, so the node's Write has to begin with those two.
        out.writeByte(static_cast<char>(node->GetClassID()));
        node->Write(*this, out);
    }
    out << name().text();
    // readBody reads this number and ignores it.
    out.writeCompactUInt(0);
    writeAppendedFields(out);
}

// --- Reading.

void FileBase::Read(INodeRecordFile&, Storage& storage)
{
    // The guard stands for the whole call, so a file read from inside one of the records counts as
    // one level deeper.
    NestedRead nested;
    // The envelope is built in a local first: if its constructor throws, the previous one stays in
    // place.
    auto envelope = std::make_unique<KeyAssetFile>(&storage, static_cast<std::uint32_t>(m_revision), GetFileType());
    m_keyAssetFile = std::move(envelope);
    // A newer format is refused before any of the body is read, so there are no nodes to discard.
    if (m_keyAssetFile->formatVersion() > getRuntimeFormatVersion()) {
        if (static_cast<std::int64_t>(getRuntimeFormatVersion()) >= getServerRTFormatVersion())
            checkServerRTFormatVersion(true, true);
        m_keyAssetFile.reset();
        throw IException(AssetError::RuntimeVersion, "Runtime is wrong minor version.");
    }
    m_revision = static_cast<std::int32_t>(m_keyAssetFile->revision());
    const std::vector<Dependency> dependenciesBefore = m_dependencies;
    m_reading = true;
    m_made.clear();
    // Whatever is thrown, the nodes made so far are discarded and the dependencies put back before
    // the exception goes on to the caller.
    try {
        readBody(*m_keyAssetFile);
    } catch (...) {
        m_reading = false;
        m_recordNode = nullptr;
        discardReadContent(dependenciesBefore);
        throw;
    }
    m_reading = false;
    m_made.clear();
}

void FileBase::readBody(KeyAssetFile& in)
{
    const std::uint32_t version = in.formatVersion();
    m_nextResid = in.readCompactUInt();
    TWString text;
    in >> text; // the cache folder: always this runtime's own
    in >> text;
    // The stored project counts only for a file that has none yet.
    if ((m_projname.isNull() || m_projname.empty()) && !isNoProject(text))
        setProjectName(NameAtomTable::intern(text));

    // Every stored record keeps its stored id, an equal earlier one included: the
    // nodes of the file name records by those ids.
    m_fonts.clear();
    const std::uint32_t fonts = in.readCompactUInt();
    // The count comes from the file, so it is checked before it drives the loop.
    checkStoredCount(in, fonts, 8, "fonttable");
    for (std::uint32_t n = fonts; n > 0; --n) {
        FontDesc font;
        readFontDescriptor(in, version, font);
        m_fonts.append(font);
    }
    m_styles.clear();
    const std::uint32_t styles = in.readCompactUInt();
    checkStoredCount(in, styles, 5, "styletable");
    for (std::uint32_t n = styles; n > 0; --n) {
        FontStyle style;
        readTextStyle(in, version, style);
        m_styles.append(style);
    }
    // Older files have no such table, and trying to read one would consume the bytes of the
    // dependencies.
    if (version >= BodyFormat::NodeRefTable)
        m_nodeRefs.Read(*this, in);
    readDependencies(in);

    const std::uint32_t resid = in.readCompactUInt();
    in.readCompactUInt(); // the name index: the file keeps its own name
    // The file stands as the record being read, at depth 0, while its own group data arrives, so
    // its children get the depth check too.
    m_recordNode = this;
    m_recordDepth = 0;
    MGroup::Read(*this, in);
    m_recordNode = nullptr;
    bindToScene(resid, this);

    readRecords(in);
    finishRead();
    in >> text; // the logical name
    in.readCompactUInt(); // the object dictionary, always empty
    m_fonts.clear();
    m_styles.clear();
    readAppendedFields(in);
}

void FileBase::readRecords(KeyAssetFile& in)
{
    const std::uint32_t count = in.readCompactUInt();
    for (std::uint32_t i = 0; i < count; ++i) {
        try {
            const std::int32_t classId = static_cast<std::uint8_t>(in.readByte());
            const std::uint32_t resid = in.readCompactUInt();
            const NameAtom name = stringAt(in.readCompactUInt());
            // This keeps new ids clear of stored ones: with the counter at 10, a record 14 moves
            // it to 15.
            if (resid >= m_nextResid)
                m_nextResid = resid + 1;
            ISceneGNode* node = lookupOrCreate(classId, resid);
            // A file is never a record of another: its record could not be written back.
            if (dynamic_cast<FileBase*>(node))
                throwCorrupt(formatString(64, "FileBase: record %u of class %d is a file", resid, classId));
            node->setRecordName(name);
            m_recordNode = node;
            // This makes checkDepth work out the depth anew for this record.
            m_recordDepth = -1;
            node->Read(*this, in);
            m_recordNode = nullptr;
        } catch (const IException& e) {
            // Bad bytes (a cut-short or damaged file) are no crash.
            m_recordNode = nullptr;
            TW_LOG(LogLevel::Error, "RT", "IAssetBag", "LoadAssetBag", "Corrupt resource: " << i << " Caught " << e);
            throw;
        } catch (...) {
            m_recordNode = nullptr;
            TW_LOG(LogLevel::Error, "RT", "IAssetBag", "LoadAssetBag",
                   "Crash on resource: " << i << " Caught unknown exception.");
            throw;
        }
    }
}

void FileBase::finishRead()
{
    // The visitor runs before orphans are removed, so it meets them too.
    if (m_loadVisitor)
        for (std::uint32_t resid : registeredResids())
            if (ISceneGNode* node = findNode(resid))
                node->accept(*m_loadVisitor);
    std::vector<ISceneGNode*> orphans;
    for (const auto& [resid, node] : m_nodes) {
        node->markLoaded();
        if (node->parent())
            continue;
        // A scene may stand without a parent. Its handle is kept so that the destructor can free
        // it if nothing has adopted it by then.
        if (node->GetClassID() == NodeClassId::IScene)
            m_keptScenes.push_back(node->handle());
        else
            orphans.push_back(node);
    }
    // Nodes made for references without a resid that no group took.
    for (std::uint32_t handle : m_made) {
        ISceneGNode* node = NodeHandles::resolve(handle);
        // The test against the registry leaves out nodes that the loop above has already judged.
        if (node && !node->parent() && findNode(node->resid()) != node)
            orphans.push_back(node);
    }
    // This waits until the loops are done, because discarding erases entries from the registry.
    discardTrees(orphans);
    // collectDependencies and registerStrings work from this copy of the class table.
    m_classes = m_keyAssetFile->classes();
}

} // namespace TW
