/*
 * Keeps projects in a folder as an index beside one data file per project. Reading or updating an
 * entry takes the store's lock and opens the store on first use; hasProjectData and clear do
 * without opening. Writing puts the data file down before the index gets its CRC, and readProject
 * checks the data against that CRC. A record that fails on reading is removed and so no longer
 * counts as stored. Methods call one another with the lock held, so the lock has to admit the same
 * thread again.
 */
#include "distribution/FileAssetProjectStore.h"

#include "distribution/ProjectService.h"
#include "foundation/AppLog.h"
#include "foundation/CacheFolder.h"
#include "foundation/CRCStorage.h"
#include "foundation/ConfigFile.h"
#include "foundation/FileStorage.h"
#include "foundation/IDir.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/TextNumbers.h"
#include "net/NetApp.h"
#include "wire/Endpoint.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace TW {

namespace {

constexpr const char* kNames = "Names";
constexpr const char* kOids = "Oids";
constexpr const char* kCrcs = "CRCs";
constexpr const char* kVersions = "Versions";
constexpr const char* kDepends = "Depends";

// Goes through the unsigned type so that a negative oid gets a key without a sign: -1 becomes
// "4294967295". Index keys and file names both come from here and have to agree.
TWString unsignedText(std::int32_t n)
{
    return TWString(std::to_string(static_cast<std::uint32_t>(n)));
}

TWString unsignedText(std::uint32_t n)
{
    return TWString(std::to_string(n));
}

// A missing key reads as "", which is not a number, so missing and malformed entries both give 0.
// Callers take 0 as "not stored".
std::uint32_t indexNumber(ConfigFile& index, const char* section, const TWString& key)
{
    std::uint32_t value = 0;
    if (!parseWhole32(index.getValue(section, key, IVariant("")).toString().view(), value))
        return 0;
    return value;
}

// The null default tells a missing key from one that is present with an empty value.
bool hasKey(ConfigFile& index, const char* section, const TWString& key)
{
    return !index.getValue(section, key, IVariant()).isNull();
}

TWString joinOids(const ProjectOidSet& oids)
{
    // Ascending as the unsigned numbers they are written as.
    std::vector<std::uint32_t> sorted;
    for (const std::int32_t oid : oids)
        sorted.push_back(static_cast<std::uint32_t>(oid));
    // The set may order the oids as signed numbers. Sorted as unsigned, -1 and 5 are written as
    // "5,4294967295".
    std::sort(sorted.begin(), sorted.end());
    TWString out;
    for (const std::uint32_t oid : sorted) {
        if (!out.empty())
            out += ",";
        out += unsignedText(oid);
    }
    return out;
}

// Pieces split at every "," and " "; what is not a number is skipped.
void splitOids(const TWString& text, ProjectOidSet& out)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        // For "5, 7" the pieces are "5", an empty one between comma and space, and "7"; the empty
        // one fails stop > start. With no separator left, stop is the text's size, so start passes
        // the size and the loop ends.
        const std::size_t stop = std::min(text.find_first_of(", ", start), text.size());
        std::uint32_t oid = 0;
        if (stop > start && parseWhole32(text.view().substr(start, stop - start), oid))
            out.insert(static_cast<std::int32_t>(oid));
        start = stop + 1;
    }
}

} // namespace

FileAssetProjectStore::FileAssetProjectStore(const TWString& base) : m_base(base) {}

FileAssetProjectStore::~FileAssetProjectStore() = default;

TWString FileAssetProjectStore::folderFor(const TWString& base, const TWString& host, std::uint16_t port)
{
    TWString folder;
    // The fixed characters and a port of up to five digits add at most 11 characters to base and
    // host, which the extra 16 covers.
    folder.sprintf(base.size() + host.size() + 16, "%s/res/%s_%hu", base.c_str(), host.c_str(), port);
    return folder;
}

TWString FileAssetProjectStore::dataPath(std::int32_t oid) const
{
    return m_folder + "/project_" + unsignedText(oid) + ".bin";
}

bool FileAssetProjectStore::open()
{
    // The lock is usually held already, since the other methods call open from inside their own
    // locked scope.
    MutexLock hold(m_lock);
    if (m_opened)
        return true;
    if (m_base.empty())
        m_base = localCacheFolder();
    Endpoint nameServer;
    NetApp::getNameServerEndpoint(nameServer);
    // The folder is fixed at the first successful open. A name server that changes later does not
    // move an open store.
    m_folder = folderFor(m_base, nameServer.host(), nameServer.port());
    if (!IDir::exists(m_folder))
        static_cast<void>(IDir::makePath(m_folder));
    bool opened = IDir::exists(m_folder);
    if (opened) {
        // The purge may leave no folder behind, so the folder is made and tested a second time
        // before the index is attached to it.
        if (purgeOldCaches()) {
            if (!IDir::exists(m_folder))
                static_cast<void>(IDir::makePath(m_folder));
            opened = IDir::exists(m_folder);
        }
        m_indexPath = m_folder + "/projects.dat";
        m_index = std::make_unique<ConfigFile>(m_indexPath, 1);
    }
    if (!opened)
        TW_LOG(LogLevel::Error, "Res", "FileAssetProjectStore", "open", "Cannot make the project cache " << m_folder);
    // Stays false after a failure, so the next operation that needs the store tries again from the
    // start.
    m_opened = opened;
    return m_opened;
}

bool FileAssetProjectStore::purgeOldCaches()
{
    // A folder that does not exist holds nothing old, so nothing is purged and no version is
    // written.
    if (m_folder.empty() || !IDir::exists(m_folder))
        return false;
    std::uint32_t found = 0;
    if (cacheFolderCurrent(m_folder, kCacheVersion, found))
        return false;
    TW_LOG(LogLevel::Note, "Res", "IAssetProject", "purgeOldCaches",
           "Purging cache version " << found << ".  Creating new version " << kCacheVersion);
    if (!resetCacheFolder(m_folder, kCacheVersion))
        TW_LOG(LogLevel::Error, "Res", "IAssetProject", "purgeOldCaches", "Cannot write " << m_folder << "/version");
    // True even when the version could not be written: the answer tells open that the folder was
    // reset and has to be checked again.
    return true;
}

// Never answers false: a failed save is thrown, which lets updateProj and updateProjOid handle it
// in the same catch as a failed write of data.
bool FileAssetProjectStore::saveIndex()
{
    if (!m_index->save())
        throw IException(1, "Cannot write " + m_indexPath);
    return true;
}

bool FileAssetProjectStore::readFromCacheFile(const TWString& path, Blob& data)
{
    MutexLock hold(m_lock);
    // Here the file is left in place and data keeps what it held, unlike the failures further
    // down.
    if (!IFile::access(path, 4)) {
        TW_LOG(LogLevel::Error, "Res", "FileAssetProjectStore", "readFromCacheFile", "Could not open " << path);
        return false;
    }
    try {
        FileStorage file(path, false);
        const std::uint64_t size = file.size();
        // Thrown before the resize, so no such buffer is asked for. The catch below takes the
        // exception, and the file is deleted like one that failed to read. The largest size
        // accepted is 2147483647 bytes.
        if (size > 0x7FFFFFFFu)
            throw IException(1, "Project file too large");
        data.resize(static_cast<std::size_t>(size));
        if (size != 0)
            file.read(data.data(), data.size());
        return true;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Res", "FileAssetProjectStore", "readFromCacheFile",
               "Caught exception " << e << " while loading asset project from " << path << "... deleting file.");
    } catch (...) {
        TW_LOG(LogLevel::Error, "Res", "FileAssetProjectStore", "readFromCacheFile",
               "Caught unknown exception while loading asset project from " << path << "... deleting file.");
    }
    IFile::unlink(path);
    data.clear();
    return false;
}

// The numbers and the name are written even when the answer is false, so a caller must not use
// them without checking it. With oid 0 or a store that does not open, they are left untouched.
// With skipDependencies the set is neither cleared nor filled.
bool FileAssetProjectStore::getProjectInfo(std::int32_t oid, TWString& name, std::uint32_t& crc,
                                           std::uint32_t& version, ProjectOidSet& dependencies,
                                           bool skipDependencies)
{
    MutexLock hold(m_lock);
    if (oid == 0 || !open())
        return false;
    const TWString key = unsignedText(oid);
    crc = indexNumber(*m_index, kCrcs, key);
    version = indexNumber(*m_index, kVersions, key);
    name = m_index->getValue(kNames, key, IVariant("")).toString();
    if (!skipDependencies) {
        dependencies.clear();
        splitOids(m_index->getValue(kDepends, key, IVariant("")).toString(), dependencies);
    }
    return crc != 0 && version != 0 && !name.empty();
}

// Leaves oid as it was when the name is missing or its entry is not a number.
bool FileAssetProjectStore::getProjectOid(const TWString& name, std::int32_t& oid)
{
    MutexLock hold(m_lock);
    if (!open() || !hasKey(*m_index, kOids, name))
        return false;
    std::uint32_t value = 0;
    if (!parseWhole32(m_index->getValue(kOids, name, IVariant("")).toString().view(), value))
        return false;
    oid = static_cast<std::int32_t>(value);
    return true;
}

// False until the store has a folder. It tells that the file exists, not that its content matches
// the index; readProject finds that out.
bool FileAssetProjectStore::hasProjectData(std::int32_t oid)
{
    return !m_folder.empty() && IFile::exists(dataPath(oid));
}

// Checks the index entry, then the file, then the CRC, and removes the project at the first that
// fails. A later load then meets a missing project instead of the same broken one.
bool FileAssetProjectStore::readProject(std::int32_t oid, TWString& name, std::uint32_t& crc,
                                        std::uint32_t& version, Blob& data, ProjectOidSet& dependencies)
{
    MutexLock hold(m_lock);
    if (!open())
        return false;
    if (!getProjectInfo(oid, name, crc, version, dependencies, false)) {
        removeProject(oid);
        return false;
    }
    if (!readFromCacheFile(dataPath(oid), data)) {
        removeProject(oid);
        return false;
    }
    if (!crc32MatchesEitherOrder(data, crc)) {
        TW_LOG(LogLevel::Warning, "Res", "FileAssetProjectStore", "readProject",
               "The data of project " << static_cast<std::uint32_t>(oid) << " does not match its CRC; removed.");
        removeProject(oid);
        data.clear();
        return false;
    }
    return true;
}

// Stores only a version higher than the one held. With version 5 held, an incoming 5 writes
// nothing and answers true. An incoming 6 with the same CRC keeps the data file and updates the
// index alone.
bool FileAssetProjectStore::updateProj(std::int32_t oid, const TWString& name, std::uint32_t crc,
                                       std::uint32_t version, const Blob& data, const ProjectOidSet& dependencies)
{
    MutexLock hold(m_lock);
    if (!open())
        return false;
    TWString storedName;
    std::uint32_t storedCrc = 0;
    std::uint32_t storedVersion = 0;
    bool answer = getProjectInfo(oid, storedName, storedCrc, storedVersion);
    if (!answer) {
        // An incomplete record may still have given a CRC or version. Zeroing both makes it count
        // as nothing stored, so its leftover version cannot turn the new data away.
        storedCrc = 0;
        storedVersion = 0;
    }
    if (storedVersion < version) {
        try {
            const TWString key = unsignedText(oid);
            if (storedCrc != crc || !hasProjectData(oid)) {
                {
                    // The scope ends the file object before the index is touched. If the process
                    // stops between the two, the old CRC stands beside new data, and readProject
                    // notices the mismatch and removes the project.
                    FileStorage file(dataPath(oid), true);
                    if (!data.empty())
                        file.write(data.data(), data.size());
                }
                m_index->setValue(kCrcs, key, IVariant(unsignedText(crc)));
            }
            m_index->setValue(kVersions, key, IVariant(unsignedText(version)));
            m_index->setValue(kDepends, key, IVariant(joinOids(dependencies)));
            m_index->setValue(kNames, key, IVariant(name));
            m_index->setValue(kOids, name, IVariant(key));
            answer = saveIndex();
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, "Supervisor", "FileAssetProjectStore", "updateProj",
                   "While trying to update a definition, caught << " << e);
            answer = false;
        }
    }
    return answer;
}

// True means that the pairing of name and oid changed, not that the call succeeded: an unchanged
// pair and a failure both answer false.
bool FileAssetProjectStore::updateProjOid(const TWString& name, std::int32_t oid)
{
    MutexLock hold(m_lock);
    if (!open())
        return false;
    try {
        const TWString key = unsignedText(oid);
        bool changed = false;
        std::uint32_t storedOid = 0;
        if (!parseWhole32(m_index->getValue(kOids, name, IVariant("")).toString().view(), storedOid))
            storedOid = 0;
        if (storedOid != static_cast<std::uint32_t>(oid)) {
            m_index->setValue(kOids, name, IVariant(key));
            changed = true;
        }
        if (m_index->getValue(kNames, key, IVariant("")).toString() != name) {
            m_index->setValue(kNames, key, IVariant(name));
            changed = true;
        }
        if (changed) {
            // The CRC, version and dependencies described the former pairing. Without them
            // getProjectInfo answers false until updateProj stores the project anew.
            m_index->removeValue(kCrcs, key);
            m_index->removeValue(kVersions, key);
            m_index->removeValue(kDepends, key);
            saveIndex();
        }
        return changed;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Supervisor", "FileAssetProjectStore", "updateProjOid",
               "While trying to update a definition, caught << " << e);
        return false;
    }
}

// Adds or overwrites names and oids but removes none, so entries missing from the tables stay in
// the index. A failed save is logged and not reported to the caller.
void FileAssetProjectStore::saveProjectList(const AssetProjectTables& tables)
{
    MutexLock hold(m_lock);
    if (!open())
        return;
    for (const auto& [oid, name] : tables.namesByOid)
        m_index->setValue(kNames, unsignedText(oid), IVariant(name));
    for (const auto& [name, oid] : tables.oidsByName)
        m_index->setValue(kOids, name, IVariant(unsignedText(oid)));
    if (!m_index->save())
        TW_LOG(LogLevel::Error, "Res", "FileAssetProjectStore", "saveProjectList", "Cannot write " << m_indexPath);
}

bool FileAssetProjectStore::removeProject(std::int32_t oid)
{
    MutexLock hold(m_lock);
    if (oid == 0)
        return false;
    if (open()) {
        const TWString key = unsignedText(oid);
        m_index->removeValue(kCrcs, key);
        m_index->removeValue(kVersions, key);
        m_index->removeValue(kDepends, key);
        if (hasKey(*m_index, kNames, key)) {
            // The oid entry is keyed by the name, so the name has to be read before its own entry
            // goes.
            const TWString name = m_index->getValue(kNames, key, IVariant("")).toString();
            m_index->removeValue(kNames, key);
            m_index->removeValue(kOids, name);
        }
        if (!m_index->save())
            TW_LOG(LogLevel::Error, "Res", "FileAssetProjectStore", "removeProject", "Cannot write " << m_indexPath);
    }
    // The answer is about the data file alone, which is deleted even if the index could not be
    // saved.
    return IFile::unlink(dataPath(oid));
}

void FileAssetProjectStore::clear()
{
    // Under the store lock all the same: a reader must not see the index half emptied.
    MutexLock hold(m_lock);
    // A store that was never opened has no index and is left as it is, files included.
    if (!m_index)
        return;
    for (const char* section : {kNames, kOids, kCrcs, kVersions, kDepends})
        m_index->removeSection(section);
    // Written at once, so that a crash cannot bring the old list back over deleted data.
    if (!m_index->save())
        TW_LOG(LogLevel::Error, "Res", "FileAssetProjectStore", "clear", "Cannot write " << m_indexPath);
    std::vector<TWString> files;
    IDir::listFiles(m_folder, "*.bin", files);
    for (const TWString& file : files)
        IFile::unlink(file);
}

} // namespace TW
