// The scene: loading through the store chain, setting up, reading from storage
// and reading again.
#include "scenegraph/IScene.h"

#include "assets/AssetError.h"
#include "scenegraph/AssetGroupDownloads.h"
#include "assets/IAssetDesc.h"
#include "assets/ResStorage.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/SceneGraphNames.h"

namespace TW {

namespace {

NameAtom restartName()
{
    static const NameAtom name = NameAtomTable::intern("restart");
    return name;
}

// Runs a load stage: an IException passes to the caller, anything else is a
// fatal error with the text of the stage about the scene; the stage then counts
// as not done (false) and the scene stays at the load state it reached.
template <class Stage>
bool fatalUnlessIException(const char* format, NameAtom name, Stage&& stage)
{
    // The IException handler has to stand before the general one, which would otherwise take it
    // too and turn an error the caller can handle into a fatal one.
    try {
        stage();
        return true;
    } catch (const IException&) {
        throw;
    } catch (...) {
        // The formats cut the name at 256 characters. The longest fixed text among them has 39, so
        // the result has at most 295, below the 320 given here.
        sceneFatalError(formatString(320, format, name.isNull() ? "" : name.c_str()));
    }
    return false;
}

const TWString kRule(61, '=');

} // namespace

// --- Loading and submitting.

bool IScene::LoadScene(std::int32_t flags)
{
    fillRuntime();
    ISceneRuntime* rt = runtime();
    // Without a runtime the scene takes this path as well: it is loaded, but nothing is posted.
    if (!rt || rt->desktopScene() != this) {
        if (ISceneSGMgr* m = sceneManager())
            m->setLoadPending(true);
        TW_LOG(LogLevel::Note, "RT", "IScene", "LoadScene", "Loading...");
        // Dependencies are loaded, but the stages are told not to queue the scene, because it is
        // posted below with the caller's flags.
        runLoadStages(nullptr, false, true);
        // Posted also when the scene could not be read: the runtime reports it.
        if (rt)
            rt->postSceneRequest(this, flags);
        // Judged by the load state and not by the result of runLoadStages, which is false also for
        // a scene that had been read before this call.
        return m_loadState >= LoadState::Read;
    }
    // Loaded again while it fills the desktop: its script starts over instead.
    LoadChildDependencies();
    TW_LOG(LogLevel::Info, "RT", "IScene", "onActiveTraversal", kRule);
    TW_LOG(LogLevel::Info, "RT", "IScene", "onActiveTraversal", "Scene:" << name() << " calling restart...");
    TW_LOG(LogLevel::Info, "RT", "IScene", "onActiveTraversal", kRule);
    invokeHandler(restartName());
    return true;
}

// Posts a Submit for the scene that is waiting to become the desktop and a mere announcement for
// any other. Without a runtime nothing is posted.
void IScene::addToReadyToRunList()
{
    fatalUnlessIException("IScene::AddSceneToReadyToRunList fatal %.256s", name(), [this] {
        if (ISceneRuntime* rt = runtime())
            rt->postSceneRequest(this, isPendingDesktopScene(this) ? SceneRequest::Submit
                                                                   : SceneRequest::AnnounceLoaded);
    });
}

// Continues from the state the scene has reached and returns true only if this call read the file.
// At Ready or later it makes up for a DataLoaded that has not run; at Read it loads the
// dependencies if asked; below that it reads. A failed stage ends the call before the scene is
// queued.
bool IScene::runLoadStages(IVisitor* visitor, bool addToReadyToRun, bool loadDependencies)
{
    fillRuntime();
    setLoadVisitor(visitor);
    if (m_loadState >= LoadState::Ready) {
        if (!m_dataLoaded &&
            !fatalUnlessIException("IScene::LoadScene DataLoaded fatal %.256s", name(), [this] { DataLoaded(); }))
            return false;
        if (addToReadyToRun)
            addToReadyToRunList();
        return false;
    }
    if (m_loadState == LoadState::Read) {
        if (loadDependencies && !fatalUnlessIException("IScene::LoadDependencies fatal %.256s", name(),
                                                       [this] { LoadChildDependencies(); }))
            return false;
        if (addToReadyToRun)
            addToReadyToRunList();
        return false;
    }
    // Set from inside the stage, so it stays false when the read ends in a fatal error.
    bool read = false;
    fatalUnlessIException("Scene crashed on load: %.256s", name(),
                          [&] { read = readAttempts(addToReadyToRun, loadDependencies); });
    return read;
}

// Tries the file as it is and, if that fails, once more after fetching it. An IException from any
// step in the try block counts as a failed attempt, also one from DataLoaded or from the
// dependencies.
bool IScene::readAttempts(bool addToReadyToRun, bool loadDependencies)
{
    const TWString file = MakeFileName(kRunTimeFile);
    constexpr int kAttempts = 2;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        try {
            // Opened anew for each attempt, so the second one reads the fetched file and not the
            // handle of the first.
            ResStorage storage(FileRef(file, revision(), 0), false);
            if (!storage.handle())
                throw IException(AssetError::ResStorageFailed, file);
            Read(*this, storage);
            // Set before DataLoaded, so that code called from there already sees a scene that has
            // been read.
            m_loadState = LoadState::Read;
            DataLoaded();
            if (loadDependencies)
                LoadChildDependencies();
            if (addToReadyToRun)
                addToReadyToRunList();
            return true;
        } catch (const IException& e) {
            TW_LOG(LogLevel::Error, "RT", "IScene", "LoadScene",
                   "Corrupt Scene: " << file << " (" << revision() << "). Caught " << e.toString());
        }
        if (attempt == kAttempts)
            break;
        // When the fetch fails there is nothing new to read, and the second attempt is dropped.
        if (!IAssetDesc::fetchFile(FileRef(file, revision(), 0)))
            return false;
        TW_LOG(LogLevel::Note, "RT", "IScene", "LoadScene",
               "Attempting to read new scene: " << file << " (" << revision() << ")");
    }
    return false;
}

// --- Setting up.

bool IScene::DataLoaded()
{
    // Setting up runs once per read; LoadSceneFromStorage and Reload clear the flag to have it run
    // again.
    if (m_dataLoaded)
        return true;
    InitNew(false);
    // Set after InitNew, so that an exception there leaves the scene open to another try, and
    // before the visit, so that a visitor calling back does not start the setup again.
    m_dataLoaded = true;
    if (IVisitor* visitor = loadVisitor())
        accept(*visitor);
    return true;
}

// Makes only the groups that are missing and adds them in one go. A group the factory cannot make
// is left out.
void IScene::makeStandardGroups()
{
    const SceneGraphNames& names = sgNames();
    ISceneGraphFactory& f = factory();
    std::vector<ISceneGNode*> made;
    auto make = [&](NameAtom name) {
        if (ISceneGNode* group = f.CreateMGroup(name.c_str()))
            made.push_back(group);
    };
    // Depth 1 looks at direct children only, so a node of the same name deeper in the scene does
    // not count.
    if (!FindChild(1, names.Shortcuts))
        make(names.Shortcuts);
    if (!GetViewGroup())
        make(names.ViewGroup);
    if (!contentsGroup() && !FindChild(1, names.Contents))
        make(names.Contents);
    // A manager that refuses the command (or none at all) must not leave the
    // scene without its groups.
    if (!made.empty())
        addStandardGroups(made, 0, takeManager(), true);
}

// Brings the scene into its standard shape: groups, contents, default view, then child order. It
// looks for what exists before it makes anything, so it can run again on the same scene, as it
// does at the end of Reload.
void IScene::InitNew(bool firstTime)
{
    const SceneGraphNames& names = sgNames();
    setUpdateTraversal(false);
    makeStandardGroups();
    // Has to come before CreateDefaultView, which hands this group to a new proxy as its target.
    setContentsGroup(contentsChild());
    if (MGroup* contents = contentsGroup()) {
        // The scene takes over the input flag of its contents; without contents it keeps its own.
        if (contents->isInputEnabled())
            m_flags |= NodeFlag::InputEnabled;
        else
            m_flags &= ~NodeFlag::InputEnabled;
    }
    CreateDefaultView();
    // Shortcuts must move first. With the view group already at 1, moving Shortcuts from 5 to 0
    // would push the view group on to 2.
    if (ISceneGNode* shortcuts = FindChild(1, names.Shortcuts))
        MoveChildTo(shortcuts, 0);
    if (MGroup* view = GetViewGroup())
        MoveChildTo(view, 1);
    markPrepared();
    if (ISceneGraphicsSystem* graphics = sceneGraphicsSystem())
        if (graphics->paletteMode())
            graphics->installDefaultPalette();
    if (firstTime)
        clearNodes();
    FindStandardGroups();
}

// --- Reading from an open storage.

void IScene::downloadAdHoc()
{
    // A missing bag is reported as recoverable and goes no further, so the load that called this
    // carries on.
    try {
        adHocDownload(makeCounted<IAssetDesc>(GetFullName(), static_cast<std::uint32_t>(revision()),
                                              static_cast<int>(AssetKinds::Scene)));
    } catch (const IException& e) {
        if (ISceneRuntime* rt = runtime())
            rt->RecoverableError("IScene::LoadSceneFromStorage() - A bag of this scene was not found.\n\n" +
                                 e.message());
    }
}

// Empties the scene and reads it from the given storage, with no second attempt. After a failed
// read the old nodes are gone and the state is New.
bool IScene::LoadSceneFromStorage(Storage& storage, IVisitor* visitor)
{
    setUpdateTraversal(false);
    fillRuntime();
    setLoadVisitor(visitor);
    // Let go before the children are deleted, so that the scene does not keep a pointer to a
    // deleted group.
    setContentsGroup(nullptr);
    // Deactivated while the nodes still exist; after the deletions below there would be none left
    // to take leave.
    if (isActive())
        onActiveTraversal(false);
    DeleteAllChildren();
    // These tables refer to nodes as well. They are emptied so that ids in the new data do not
    // meet nodes of the old scene.
    clearGlobalNodes();
    clearSizedToParent();
    clearNodes();
    processDeletedNodes();
    nodeRefs().clear();
    m_dataLoaded = false;
    m_loadState = LoadState::New;
    setClassList({});
    try {
        Read(*this, storage);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, "Runtime", "IScene", "LoadSceneFromStorage",
               "Error reading in Scene Graph: " << e.toString());
        return false;
    }
    m_loadState = LoadState::Read;
    setUpdateTraversal(false);
    downloadAdHoc();
    DataLoaded();
    LoadChildDependencies();
    IAssetDesc::releaseDependencyCache();
    return true;
}

// --- Reading again in place.

bool IScene::Reload(IVisitor* visitor, bool addToReadyToRun)
{
    // Visibility is kept as a value because the read may put another group in place of this one.
    MGroup* oldContents = contentsGroup();
    const bool wasVisible = oldContents && oldContents->isVisible();
    m_dataLoaded = false;
    ISceneGraph::Reload(visitor, addToReadyToRun);
    // The registered nodes are read again where they are: every group lets go
    // of its children (the scene too), none of them is deleted.
    std::vector<MGroup*> groups{this};
    // The groups are gathered before any child is removed, so the node table is not walked while
    // the tree changes.
    for (const auto& [resid, node] : nodes())
        if (MGroup* g = node->asGroup())
            groups.push_back(g);
    std::vector<std::uint32_t> detached;
    for (MGroup* g : groups)
        while (ISceneGNode* child = g->GetChild(-1)) {
            // Handles are kept instead of pointers, since a node may be deleted during the read;
            // the loop below checks what each one resolves to.
            detached.push_back(child->handle());
            // If a group refuses, the loop must end, or it would fetch the same last child for
            // ever.
            if (!g->RemoveChildAt(-1, false))
                break;
        }
    // At Read or later, runLoadStages would not open the file again.
    m_loadState = LoadState::New;
    runLoadStages(visitor, addToReadyToRun, true);
    // What the file no longer holds and nobody took back is deleted.
    for (std::uint32_t handle : detached) {
        ISceneGNode* node = NodeHandles::resolve(handle);
        // Deleted only if it still exists, has no parent and is not the node registered under its
        // id. A registered node stays even without a parent.
        if (node && !node->parent() && findNode(node->resid()) != node)
            freeNode(node);
    }
    // Needed also when the read failed: the children were detached above, and this puts back the
    // standard groups that are missing.
    InitNew(false);
    if (wasVisible)
        if (MGroup* contents = contentsGroup())
            contents->SetVisible(true);
    return true;
}

} // namespace TW
