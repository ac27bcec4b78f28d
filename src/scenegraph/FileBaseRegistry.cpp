// The process-wide registry of files by project and name, under its one lock.
#include "assets/AssetError.h"
#include "foundation/IException.h"
#include "foundation/Mutex.h"
#include "platform/NeverDestroyed.h"
#include "scenegraph/FileBase.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/PlaceholderNodes.h"

#include <algorithm>

namespace TW {

namespace {

// Pointers stay in registration order, which settles which file the searches return first. The
// lock has to be one its owning thread can take again: findLocked runs with it held and calls
// projectName(), which locks it once more.
struct Registry {
    Mutex lock;
    std::vector<FileBase*> files;
};

Registry& registry()
{
    // Made on the first call; the language makes initialization of a local static safe when
    // several threads arrive at once.
    static NeverDestroyed<Registry> r;
    return *r;
}

FileBase* findLocked(Registry& r, NameAtom project, NameAtom name)
{
    for (FileBase* file : r.files)
        if (file->projectName() == project && file->name() == name)
            return file;
    return nullptr;
}

// Deletes a registered file; the lock is held and the file has left the list.
void deleteFile(FileBase* file)
{
    // The parent lets go of the file first, so that it keeps no pointer to a freed node. The
    // children go next, while the file itself is still whole.
    if (MGroup* holder = file->parent())
        holder->RemoveChild(file, true);
    file->DeleteAllChildren();
    freeNode(file);
}

} // namespace

NameAtom FileBase::projectName() const
{
    MutexLock lock(registry().lock);
    return m_projname;
}

void FileBase::setProjectName(NameAtom project)
{
    MutexLock lock(registry().lock);
    m_projname = project;
}

// Does nothing for a file that is not in the list, so a file that was never registered, or was
// already taken out before its deletion, may come through here.
void FileBase::unlinkFromRegistry()
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    auto it = std::find(r.files.begin(), r.files.end(), this);
    if (it != r.files.end())
        r.files.erase(it);
}

// The lock is held from the search to the push, so two threads asking for the same pair get one
// file. An existing file is returned whatever its class; classId and factory matter only when one
// has to be made.
FileBase* FileBase::findOrCreateFileBase(NameAtom project, NameAtom name, std::int32_t classId,
                                         ISceneGraphFactory* factory)
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    if (FileBase* file = findLocked(r, project, name))
        return file;
    if (!factory)
        if (ISceneRuntime* rt = sceneRuntime())
            factory = rt->nodeFactory();
    if (!factory)
        throw IException(ErrorCode::CheckFailed, "FileBase: no node factory");
    // The owner frees the node if the class check below throws. A null from the factory fails the
    // same check.
    NodeOwner node(factory->CreateNode(classId));
    auto* file = dynamic_cast<FileBase*>(node.get());
    if (!file)
        throw IException(AssetError::CorruptFile, formatString(64, "FileBase: class %d is not a file class", classId));
    node.release();
    file->setFactory(factory);
    file->SetName(name);
    file->m_projname = project;
    r.files.push_back(file);
    return file;
}

// Refuses null, a file already in the list, and a second file under a project and name already
// taken, so that a pair leads to one file at the time of registration.
bool FileBase::registerFileBase(FileBase* file)
{
    if (!file)
        return false;
    Registry& r = registry();
    MutexLock lock(r.lock);
    if (std::find(r.files.begin(), r.files.end(), file) != r.files.end() ||
        findLocked(r, file->m_projname, file->name()))
        return false;
    r.files.push_back(file);
    return true;
}

FileBase* FileBase::findFileBase(NameAtom project, NameAtom name)
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    return findLocked(r, project, name);
}

FileBase* FileBase::findFileBaseByClass(std::int32_t classId)
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    for (FileBase* file : r.files)
        if (file->GetClassID() == classId)
            return file;
    return nullptr;
}

bool FileBase::removeFileBase(NameAtom project, NameAtom name)
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    FileBase* file = findLocked(r, project, name);
    if (!file)
        return false;
    // The file leaves the list before it is deleted, so no search made during the deletion can
    // return it. The inner find succeeds because findLocked took the pointer from this list under
    // the same lock.
    r.files.erase(std::find(r.files.begin(), r.files.end(), file));
    deleteFile(file);
    return true;
}

std::vector<FileBase*> FileBase::registeredFiles()
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    // The caller gets a copy of the list, not a hold on the files: a pointer in it is good only
    // until that file is deleted.
    return r.files;
}

void FileBase::relinkProtoRefsEverywhere()
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    // Goes by index, so the list may grow while links are remade without invalidating the loop;
    // files appended meanwhile are visited too.
    for (std::size_t i = 0; i < r.files.size(); ++i) {
        std::vector<ISceneGNode*> pending{r.files[i]};
        while (!pending.empty()) {
            ISceneGNode* node = pending.back();
            pending.pop_back();
            const std::int32_t classId = node->GetClassID();
            // A proxy is skipped together with everything below it.
            if (classId == NodeClassId::IViewNodeProxy)
                continue;
            if (classId == NodeClassId::IProtoRef) {
                auto* link = dynamic_cast<IProtoRefLink*>(node);
                if (!link)
                    throwNotBuilt(node->GetClassDescription()->name(), "relinking a proto reference");
                link->relink();
            }
            // Children are read after the relink, so the walk sees those present then. They are
            // pushed in reverse: for A, B the stack gets B, A and A is popped first, which keeps
            // document order.
            if (MGroup* g = node->asGroup())
                pending.insert(pending.end(), g->children().rbegin(), g->children().rend());
        }
    }
}

void FileBase::deleteAllFileBases()
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    // Looks at the list afresh each round and holds no iterator, since one deletion can take out
    // several entries.
    while (!r.files.empty()) {
        FileBase* file = r.files.back();
        r.files.pop_back();
        // Files below it that are registered leave the list as they are deleted.
        deleteFile(file);
    }
}

std::size_t FileBase::registeredFileCount()
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    return r.files.size();
}

} // namespace TW
