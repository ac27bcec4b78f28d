/*
 * Implements a scene graph that serves as a bag of keyed content, loaded from its run-time file
 * and shared by use count. A bag is found or made through the file registry, filled by
 * LoadAssetBag or LoadSceneFromStorage, and completed by InitNew, which adds whichever standard
 * groups are lacking. The children of its contents group are the keys, whose groups copyKey clones
 * into other scenes; in the nested form the keys lie deeper. The last release hands the bag to the
 * runtime for unloading. The bag runs on its own clock, which the pause and resume calls steer and
 * Update passes down.
 */
#include "scenegraph/IAssetBag.h"

#include "assets/FileReferenceReplacement.h"
#include "assets/IAssetDesc.h"
#include "assets/ResStorage.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "scenegraph/AssetGroupDownloads.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneGraphNames.h"

#include <algorithm>
#include <memory>

namespace TW {

namespace {

constexpr const char* kClass = "IAssetBag";

// Gives null for a null group, for one without children and for a first child that is no group, so
// calls can be chained without checks between them.
MGroup* firstChildGroup(MGroup* group)
{
    ISceneGNode* first = group ? group->GetChild(0) : nullptr;
    return first ? first->asGroup() : nullptr;
}

bool holdsNoCase(const std::vector<TWString>& list, const TWString& name)
{
    return std::any_of(list.begin(), list.end(), [&](const TWString& s) { return s.equalsNoCase(name); });
}

// Of references with the same name only the one with the larger version stays
// (the earlier one on a tie), where it stood.
FileRefList largestPerName(const FileRefList& in)
{
    FileRefList out;
    for (const FileRef& ref : in) {
        auto same = std::find_if(out.begin(), out.end(), [&](const FileRef& r) { return r.name == ref.name; });
        if (same == out.end()) {
            out.push_back(ref);
        } else if (ref.version > same->version) {
            // The larger version is appended rather than put in the old one's place: a v1, b v5, a
            // v3 becomes b v5, a v3.
            out.erase(same);
            out.push_back(ref);
        }
    }
    return out;
}

// Version, Subkey List and Extends: the properties the bag answers itself.
PropertyList ownProperties()
{
    static const PropertyDescriptor* const list[] = {propertyDescriptor(PropId::Version),
                                                     propertyDescriptor(PropId::SubkeyList),
                                                     propertyDescriptor(PropId::Extends), nullptr};
    return PropertyList(list);
}

// True when the dictionary names one of the bag's own properties (or a part of one).
bool namesOwnProperty(const VDictionary& values)
{
    for (const PropertyDescriptor* d : ownProperties()) {
        const std::string_view name = d->name().view();
        if (values.contains(name))
            return true;
        // When the name itself is absent, lower_bound gives the first key sorting after it, where
        // a part would stand: Extends.A counts for Extends, ExtendsA does not. The length test
        // comes before the index it protects.
        auto it = values.map().lower_bound(name);
        if (it != values.end() && it->first.size() > name.size() && std::string_view(it->first).starts_with(name) &&
            it->first[name.size()] == '.')
            return true;
    }
    return false;
}

} // namespace

ISceneGNode* makeAssetBagNode()
{
    return new IAssetBag();
}

// --- Life.

IAssetBag::IAssetBag(const char* name, IVisitor* loadVisitor) : ISceneGraph(name, loadVisitor) {}

// Takes over m_initialized, so InitNew returns at once on the clone of a prepared bag; Clone
// copies the children separately.
IAssetBag::IAssetBag(const IAssetBag& other) : ISceneGraph(other), m_initialized(other.m_initialized) {}

IAssetBag::~IAssetBag() = default;

const ISceneGNodeClassDescription* IAssetBag::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IAssetBag);
}

ISceneGNode* IAssetBag::Clone() const
{
    // The copy is owned here until its children are in, so a throw while cloning them frees it.
    auto copy = std::make_unique<IAssetBag>(*this);
    cloneChildrenInto(copy.get());
    return copy.release();
}

void IAssetBag::accept(IVisitor& visitor)
{
    visitor.visitAssetBag(this);
}

// --- Finding, holding and letting go.

IAssetBag* IAssetBag::findOrCreateBag(NameAtom project, NameAtom name, ISceneGraphFactory* factory)
{
    // The registry returns whatever file has this project and name; if it is not a bag, the cast
    // makes the result null.
    auto* bag = dynamic_cast<IAssetBag*>(FileBase::findOrCreateFileBase(project, name, NodeClassId::IAssetBag, factory));
    if (!bag)
        return nullptr;
    if (!bag->manager())
        bag->takeManager(factory);
    bag->fillRuntime();
    return bag;
}

void IAssetBag::acquire(IAssetBag* bag)
{
    if (bag)
        ++bag->m_useCount;
}

void IAssetBag::release(IAssetBag* bag)
{
    if (!bag)
        return;
    if (bag->m_useCount <= 0) {
        // An unbalanced release must not unload a bag twice.
        TW_LOG(LogLevel::Warning, "RT", kClass, "release", "Released more often than held: " << bag->GetFullName());
        return;
    }
    // Only the release that brings the count to zero unloads, and the runtime does the unloading;
    // the bag does not delete itself.
    if (--bag->m_useCount > 0)
        return;
    ISceneRuntime* rt = bag->runtime();
    if (!rt) {
        TW_LOG(LogLevel::Error, "RT", kClass, "release", "No runtime to unload " << bag->GetFullName());
        return;
    }
    rt->unloadAssetBag(bag);
}

// --- Loading.

namespace {

// A missing runtime is only logged, so LoadAssetBag still reports a bag that was read as loaded.
void postRequest(ISceneRuntime* rt, ISceneFile* bag, std::int32_t flags)
{
    if (rt)
        rt->postSceneRequest(bag, flags);
    else
        TW_LOG(LogLevel::Error, "RT", kClass, "LoadAssetBag", "No runtime to post the bag to");
}

} // namespace

bool IAssetBag::LoadAssetBag(IVisitor* visitor, bool submit)
{
    setLoadVisitor(visitor);
    // Content that is already read is not read again; the runtime is merely asked to announce it.
    if (m_loadState >= LoadState::Read) {
        if (submit)
            postRequest(runtime(), this, SceneRequest::AnnounceLoaded);
        return true;
    }
    const TWString fileName = MakeFileName(kRunTimeFile);
    const std::int32_t revisionBefore = revision();
    // Each round reads the file, and after a failure tries to fetch it before going round again.
    // The last failure fetches nothing, since no attempt would follow to use the result.
    for (int attempt = 1; attempt <= kLoadAttempts; ++attempt) {
        const FileRef ref(fileName, revisionBefore, 0);
        try {
            ResStorage storage(ref, false);
            // A file that cannot be opened ends the load at once; only one that opens and then
            // fails to load is fetched again.
            if (!storage.handle())
                return false;
            Read(*this, storage);
            // Set before DataLoaded, while still inside the try: if a later step throws, the
            // handlers below put the state back to New.
            m_loadState = LoadState::Read;
            DataLoaded();
            if (submit)
                postRequest(runtime(), this, SceneRequest::Submit);
            return true;
        } catch (const IException& e) {
            TW_LOG(LogLevel::Error, "RT", kClass, "LoadAssetBag",
                   "Corrupt AssetBag: " << fileName << " (" << ref.version << "). Caught " << e);
        } catch (...) {
            TW_LOG(LogLevel::Error, "RT", kClass, "LoadAssetBag",
                   "Really corrupt AssetBag: " << fileName << " (" << ref.version
                                               << "). Caught unknown exception.");
        }
        // Nothing of a failed attempt stays: the read cleans up after itself, what
        // came after it is undone here.
        discardContent();
        m_loadState = LoadState::New;
        // A damaged envelope's revision must not decide which file is asked for next.
        setRevision(revisionBefore);
        if (attempt == kLoadAttempts || !IAssetDesc::fetchFile(ref))
            return false;
        TW_LOG(LogLevel::Note, "RT", kClass, "LoadAssetBag",
               "Attempting to read new assetbag: " << fileName << " (" << ref.version << ")");
    }
    return false;
}

// The ready-to-run flag becomes LoadAssetBag's submit; the last argument has no effect here.
bool IAssetBag::runLoadStages(IVisitor* visitor, bool addToReadyToRun, bool)
{
    return LoadAssetBag(visitor, addToReadyToRun);
}

void IAssetBag::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGraph::Read(file, storage);
    // The sub-key names are taken out of the envelope before it is released on the next step.
    if (KeyAssetFile* envelope = keyAssetFile())
        envelope->getSubkeys(m_subkeys);
    releaseKeyAssetFile();
    TW_LOG(LogLevel::Debug, "RT", kClass, "Read",
           "Read AssetBag: version=" << revision() << " " << MakeFileName(kRunTimeFile));
}

void IAssetBag::Write(INodeRecordFile& file, Storage& storage)
{
    ISceneGraph::Write(file, storage);
    // registerStrings fills the envelope, so it is let go only after the base class has finished
    // writing.
    releaseKeyAssetFile();
}

bool IAssetBag::DataLoaded()
{
    // InitNew turns update traversal off when it does its work, so traversal must be turned on
    // after it, not before.
    InitNew(false);
    setUpdateTraversal(true);
    if (scriptClass() == 0)
        createOvoClassRef();
    return true;
}

void IAssetBag::discardContent()
{
    DeleteAllChildren();
    clearGlobalNodes();
    clearSizedToParent();
    clearNodes();
    nodeRefs().clear();
    // The cached contents group was among the children just deleted, so the pointer must not
    // outlive them. Clearing m_initialized lets the next InitNew build the standard groups again.
    setContentsGroup(nullptr);
    m_initialized = false;
}

// Loads from a storage the caller has opened, with no retry. An IException from the read gives
// false; a different exception passes to the caller.
bool IAssetBag::LoadSceneFromStorage(Storage& storage, IVisitor* visitor)
{
    discardContent();
    fillRuntime();
    setLoadVisitor(visitor);
    m_loadState = LoadState::New;
    try {
        Read(*this, storage);
    } catch (const IException&) {
        return false;
    }
    m_loadState = LoadState::Read;
    // Traversal stays off while dependencies are fetched; DataLoaded turns it on afterwards.
    setUpdateTraversal(false);

    // The thread's dependency cache goes however the rest ends.
    struct ReleaseDependencyCache {
        // Runs on return and also when an exception leaves the function.
        ~ReleaseDependencyCache() { IAssetDesc::releaseDependencyCache(); }
    } releaseCache;
    try {
        adHocDownload(makeCounted<IAssetDesc>(GetFullName(), static_cast<std::uint32_t>(revision()),
                                              IAssetDesc::AssetBag));
    } catch (const IException& e) {
        // A failed dependency is reported and the bag is kept, so the call still ends in true.
        // Errors with another code go on to the caller.
        if (e.code() != AssetGroupError::DependencyFailed)
            throw;
        if (ISceneRuntime* rt = runtime())
            rt->showMessageBox("Error downloading a dependency", e.message(), MessageBoxKind::Error);
        else
            TW_LOG(LogLevel::Error, "RT", kClass, "LoadSceneFromStorage", "Error downloading a dependency: " << e);
    }
    DataLoaded();
    LoadChildDependencies();
    return true;
}

bool IAssetBag::Reload(IVisitor* visitor, bool submit)
{
    MGroup* old = contents();
    // Read now because the old contents group is deleted below and must not be touched after that.
    const bool wasVisible = old && old->isVisible();
    ISceneGraph::Reload(visitor, submit);
    m_initialized = false;
    DeleteAllChildren();
    clearNodes();
    nodeRefs().clear();
    // Without this LoadAssetBag would take its shortcut for content already read and leave the bag
    // empty.
    m_loadState = LoadState::New;
    LoadAssetBag(visitor, submit);
    // After a successful load this returns at once. After a failed one it gives the bag its
    // standard groups, so that it still has a contents group to work with.
    InitNew(false);
    if (wasVisible)
        if (MGroup* now = contents())
            now->SetVisible(true);
    return true;
}

void IAssetBag::InitNew(bool firstTime)
{
    if (m_initialized)
        return;
    // Set before the work, so a call that comes back here while groups are being added returns at
    // once. The handler clears it again, which lets a later call retry after a failure.
    m_initialized = true;
    setUpdateTraversal(false);
    try {
        const SceneGraphNames& names = sgNames();
        ISceneGraphFactory& f = factory();
        ISGMgr& manager = commandManager();
        SGNodeList made;
        // Each standard group is made only if the bag lacks it, so those read from a file are
        // kept.
        if (!FindChild(1, names.Shortcuts))
            made.push_back(f.CreateMGroup(names.Shortcuts.c_str()));
        if (!GetViewGroup())
            made.push_back(f.CreateMGroup(names.ViewGroup.c_str()));
        if (!contentsGroup() && !FindChild(1, names.Contents))
            made.push_back(f.CreateIProtoNode(names.Contents.c_str()));
        // The factory may give null for a group; such entries are dropped before the list is
        // added.
        std::erase(made, nullptr);
        if (!made.empty())
            addStandardGroups(made, -1, &manager, false);
    } catch (...) {
        m_initialized = false;
        throw;
    }
    setContentsGroup(contentsChild());
    markPrepared();
    if (firstTime)
        clearNodes();
}

// --- Keys.

MGroup* IAssetBag::contents()
{
    // The cached group comes first; the child lookup serves while none has been set.
    MGroup* group = contentsGroup();
    return group ? group : contentsChild();
}

std::vector<ISceneGNode*> IAssetBag::keyGroups()
{
    MGroup* from = contents();
    // In the nested form the keys sit under the first child of the first child of the contents
    // group's first child. A missing level gives null, and so an empty list.
    if (isNestedForm())
        from = firstChildGroup(firstChildGroup(firstChildGroup(from)));
    return from ? from->children() : std::vector<ISceneGNode*>();
}

void IAssetBag::getKeys(std::vector<TWString>& out)
{
    for (ISceneGNode* key : keyGroups())
        out.push_back(key->name().text());
}

bool IAssetBag::copyKey(NameAtom key, NameAtom subkey, MGroup* target)
{
    MGroup* from = contents();
    if (!from) {
        const TWString text = formatString(600, "Asset Bag '%.256s.%.256s' not found", projectName().c_str(),
                                           name().c_str());
        ISceneRuntime* rt = runtime();
        if (!rt) {
            TW_LOG(LogLevel::Error, "RT", kClass, "copyKey", text);
            return false;
        }
        // With a runtime, its answer to the error becomes the result of the copy.
        return rt->RecoverableError(text);
    }
    if (!target)
        return false;
    ISceneGNode* found = from->FindChild(1, key);
    // A null or empty sub-key means the key's own group. A key that is no group, or that lacks the
    // sub-key, leaves nothing to copy.
    if (found && !subkey.isNull() && subkey != NameAtomTable::emptyAtom()) {
        MGroup* keyGroup = found->asGroup();
        found = keyGroup ? keyGroup->FindChild(1, subkey) : nullptr;
    }
    if (MGroup* group = found ? found->asGroup() : nullptr) {
        // Cloned before any is added: the target may be the group itself.
        std::vector<NodeOwner> copies;
        for (const ISceneGNode* child : group->children())
            copies.emplace_back(child->Clone());
        for (auto& copy : copies)
            if (copy && target->AddChild(copy.get(), -1))
                copy.release();
        target->SetGroupLocation(group->locationX(), group->locationY());
    }
    // Copied content is never written with the scene that holds it.
    const bool saved = target->hasFlag(NodeFlag::Saved);
    target->setPersistentTree(false, true);
    target->setPersistentTree(saved, false);
    // The nested form is done here, without loading dependencies for the target.
    if (isNestedForm())
        return true;
    return target->LoadChildDependencies();
}

// --- Sub-keys.

TWString IAssetBag::subkeyListText() const
{
    TWString out;
    for (const TWString& name : m_subkeys) {
        // Compares addresses, not text, so a later name equal to the first still gets its comma:
        // a, b, a gives a,b,a.
        if (&name != &m_subkeys.front())
            out += ',';
        out += name;
    }
    return out;
}

ISGMgr& IAssetBag::commandManager()
{
    // Throws instead of giving null, which is why callers use the reference unchecked.
    ISGMgr* manager = takeManager(&factory());
    if (!manager)
        throw IException(ErrorCode::CheckFailed, "IAssetBag: no scene-graph manager");
    return *manager;
}

std::vector<MGroup*> IAssetBag::subkeyParents()
{
    std::vector<MGroup*> out;
    // These are the keys that are groups; a sub-key is a child of that name under each of them.
    if (MGroup* from = contents())
        for (ISceneGNode* child : from->children())
            if (MGroup* group = child->asGroup())
                out.push_back(group);
    return out;
}

void IAssetBag::setSubkeyList(const TWString& text)
{
    if (isNestedForm())
        return;
    std::vector<NameAtom> atoms;
    splitToAtoms(atoms, text, ',');
    std::vector<TWString> names;
    for (NameAtom a : atoms)
        names.push_back(a.text());

    // First pass adds, second removes, both measured against the old list, which is therefore
    // replaced last. Case is ignored: from A,B to b,C a group C is added under each key lacking
    // one, A is removed, B stays untouched, and the list then reads b,C.
    for (const TWString& name : names) {
        if (holdsNoCase(m_subkeys, name))
            continue;
        const NameAtom atom = NameAtomTable::intern(name);
        for (MGroup* parent : subkeyParents()) {
            if (parent->FindChild(1, atom))
                continue;
            MGroup* group = factory().CreateMGroup(name.c_str());
            if (!group)
                continue;
            commandManager().addNodes({group}, parent, -1);
            // A group that ended up without a parent was not taken in, so nobody else would free
            // it.
            if (!group->parent())
                freeNode(group);
        }
    }
    for (const TWString& old : m_subkeys) {
        if (holdsNoCase(names, old))
            continue;
        const NameAtom atom = NameAtomTable::intern(old);
        // Children of this name are gathered from all keys first, so one command removes them
        // together.
        SGNodeList gone;
        for (MGroup* parent : subkeyParents())
            if (ISceneGNode* child = parent->FindChild(1, atom))
                gone.push_back(child);
        if (!gone.empty()) {
            ISGMgr& manager = commandManager();
            manager.Execute(manager.CreateRemoveNodeCmd(ISGSelection::ofNodes(gone)));
        }
        propertyChanged(PropId::SubkeyList);
    }
    m_subkeys = std::move(names);
}

// --- Writing.

void IAssetBag::registerStrings(INodeRecordFile& file)
{
    ISceneGraph::registerStrings(file);
    // The envelope is filled only when the bag is itself the file being written. As part of
    // another file it registers its strings and stops there.
    KeyAssetFile* envelope = &file == static_cast<INodeRecordFile*>(this) ? keyAssetFile() : nullptr;
    if (!envelope)
        return;
    envelope->setSubkeys(m_subkeys);
    MGroup* from = contents();
    if (isNestedForm()) {
        ISceneGNode* anims = nullptr;
        // In the nested form the keys come from the Anims node two first-child levels below the
        // contents group; without it no key files are recorded.
        if (MGroup* inner = firstChildGroup(firstChildGroup(from)))
            anims = inner->GetNodeFromPath("Anims");
        from = anims ? anims->asGroup() : nullptr;
    }
    if (!from)
        return;
    for (ISceneGNode* key : from->children()) {
        FileRefList collected;
        key->collectDependencies(collected, nullptr);
        FileRefList remapped;
        // Reduced to one version per name before remapping, so the replacement sees each file name
        // once for this key.
        const int replaced = FileReferenceReplacement::instance().remapList(largestPerName(collected), remapped, 0);
        TW_LOG(LogLevel::Debug, "AppFramework", kClass, "RegisterSharedResources",
               "Remapping replaced " << replaced << " FileVers with their equivalent versions.");
        envelope->setKeyFiles(key->name().text(), remapped);
    }
}

// --- Frame and clock.

void IAssetBag::Update(UpdateFrame& frame)
{
    m_clock.advanceToNow();
    // Works on a copy, so the caller's frame keeps its own graph and time while the nodes below
    // run on the bag's clock.
    UpdateFrame mine(frame);
    mine.graph = this;
    mine.sceneTime = m_clock.msOfDay();
    mine.simulationStep = m_clock.lastStep();
    ISceneGraph::Update(mine);
}

bool IAssetBag::onActiveTraversal(bool active)
{
    // Flipped first, so that the tree is (de)activated and announced in any case.
    if (active) {
        // Activation starts the bag's clock afresh; deactivation leaves it as it is.
        m_clock.reset();
        m_flags &= ~NodeFlag::Active;
    } else {
        m_flags |= NodeFlag::Active;
    }
    return ISceneGraph::onActiveTraversal(active);
}

bool IAssetBag::resumeAt(std::int32_t time)
{
    m_clock.resume(time);
    return true;
}

bool IAssetBag::Pause(bool pauseAudio)
{
    // Logged before the clock is paused, so the line shows whether it was paused already.
    TW_LOG(LogLevel::Info, "RT", kClass, "Pause",
           "Scene:" << name().text() << "  simTimePausedAlready=" << m_clock.paused() << " bPauseAudio=" << pauseAudio);
    m_clock.pause();
    if (pauseAudio)
        if (MGroup* group = contents())
            group->resumeAudioTracks(false);
    return true;
}

bool IAssetBag::Resume(bool resumeAudio, std::int32_t time)
{
    m_clock.resume(time);
    // Asked after the resume, because the clock may still be paused; audio goes on only when it is
    // not.
    const bool paused = m_clock.paused();
    TW_LOG(LogLevel::Info, "RT", kClass, "Resume",
           "Scene:" << name().text() << "  simTimePausedAfter=" << paused << " bResumeAudio=" << resumeAudio);
    if (resumeAudio && !paused)
        if (MGroup* group = contents())
            group->resumeAudioTracks(true);
    return true;
}

bool IAssetBag::Stop()
{
    // Stops the clock alone; audio tracks are not touched, unlike in Pause with its audio flag.
    m_clock.pause();
    return true;
}

bool IAssetBag::Restart()
{
    m_clock.reset();
    // Goes off and on again, so that the whole tree passes through both changes.
    onActiveTraversal(false);
    onActiveTraversal(true);
    return true;
}

bool IAssetBag::HandleCommand(const ToolCommand& command)
{
    // The script handler has the first say, and only a true result ends the matter; otherwise the
    // runtime gets the command, and without one the answer is false.
    if (!classList().empty() && invokeHandler(sgNames().OnCommand, &command.text, command.value).toBool())
        return true;
    ISceneRuntime* rt = runtime();
    return rt && rt->sendCommand(this, command);
}

// --- Properties.

int IAssetBag::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    switch (d ? d->id() : 0) {
    case PropId::Version:
        return values.addOne(d, IVariant(revision()));
    case PropId::SubkeyList:
        return values.addOne(d, IVariant(subkeyListText()));
    case PropId::Extends:
        // Reads as an empty text, matching SetProperty, which keeps nothing of a value given for
        // it.
        return values.addOne(d, IVariant(TWString()));
    default:
        return ISceneGraph::GetProperty(d, values, flags);
    }
}

int IAssetBag::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    switch (cursor->descriptor->id()) {
    case PropId::Version:
        // Version cannot be set: 0 is returned and the cursor stays on the value. For Extends the
        // cursor moves on and 1 is returned, though the value is dropped.
        return 0;
    case PropId::SubkeyList:
        setSubkeyList(cursor->value.toString());
        break;
    case PropId::Extends:
        break;
    default:
        return ISceneGraph::SetProperty(cursor, end);
    }
    ++cursor;
    return 1;
}

bool IAssetBag::GetPropertiesByName(VDictionary& values, bool all)
{
    // Asked before anything is filled in, since the next call may add the bag's own names to the
    // same dictionary and change the answer.
    const bool own = namesOwnProperty(values);
    getPropertiesByName(ownProperties(), values, all);
    if (all || !own)
        getPropertiesByName(nodeClassDescription(NodeClass::MGroup).properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool IAssetBag::SetPropertiesByName(const VDictionary& values)
{
    // One set or the other: a dictionary that names one of the bag's own properties does not reach
    // the group properties here. The node's own handling follows in both cases.
    if (namesOwnProperty(values))
        setPropertiesByName(ownProperties(), values);
    else
        setPropertiesByName(nodeClassDescription(NodeClass::MGroup).properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

} // namespace TW
