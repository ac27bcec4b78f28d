/*
 * Lets a self-update run against a real folder on disk while its network, its clock and the
 * service are played by objects in memory. UpdateWorld writes the installation, registers its
 * stores under the names the updater looks up and puts its ScriptedSystem in place. A test then
 * says what is on offer with serve, starts the update with run, and judges it by the folder, the
 * log and what the stores and the system have recorded. Served files travel from
 * ServedStore::preLoad into the MemoryStore that both remote stores share. Stores, system and
 * update settings are process-wide, so two worlds must not live at once.
 */
#pragma once
// The self-update's world in memory: the local update store "updatefs", a served
// store "updatenet" and a peer store "updatepeer" that hand files into it, a
// scripted system (the service's newest version, the server's runtime format, the
// staging kind, a fixed date) and an installation of version 1 in a temporary
// folder that is the current folder while a test runs.
#include "assets/AssetGroup.h"
#include "assets/AssetStore.h"
#include "assets/LocalStore.h"
#include "foundation/AConfigFile.h"
#include "foundation/CRCStorage.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"
#include "services/AppUpdate.h"

#include "support/CurrentFolder.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace UpdateTest {

using namespace TW;
namespace fs = std::filesystem;

class MemoryHandle : public AssetFileHandle {
public:
    MemoryHandle(std::uint32_t revision, std::uint32_t size) : AssetFileHandle(revision, size) {}
    std::int32_t FileSeekWrite(const void* data, std::int32_t count, std::uint32_t offset) override
    {
        if (count <= 0)
            return 0;
        // Grows to the end of the write, and a gap before the offset is filled with zeros: 4 bytes
        // at offset 10 of an empty file make it 14 bytes long.
        if (offset + static_cast<std::uint32_t>(count) > m_bytes.size())
            m_bytes.resize(offset + static_cast<std::uint32_t>(count));
        std::memcpy(m_bytes.data() + offset, data, static_cast<std::size_t>(count));
        // The furthest end reached, not a sum, so writing a part again does not count it twice:
        // after 10 bytes from 0, another 4 at offset 2 leave it at 10.
        setBytesWritten(std::max<std::uint32_t>(bytesWritten(), offset + static_cast<std::uint32_t>(count)));
        return count;
    }

protected:
    std::int32_t read(void* destination, std::int32_t count, std::uint32_t offset) override
    {
        // The comparison comes before the subtraction because both are unsigned; an offset past
        // the end would otherwise wrap to a huge length.
        const std::uint32_t left = offset < m_bytes.size() ? static_cast<std::uint32_t>(m_bytes.size()) - offset : 0;
        // A negative count asks for all that is left.
        const std::uint32_t n = count < 0 ? left : std::min<std::uint32_t>(left, static_cast<std::uint32_t>(count));
        // Nothing is copied for zero bytes, since the vector's data pointer may then be null.
        if (n)
            std::memcpy(destination, m_bytes.data() + offset, n);
        return static_cast<std::int32_t>(n);
    }

private:
    std::vector<char> m_bytes;
};

// One version per name.
class MemoryStore : public LocalStore {
public:
    CountedPointer<AssetFileHandle> open(const FileRef& ref, OpenMode mode) override
    {
        const auto found = m_files.find(ref.name);
        if (found == m_files.end())
            return nullptr;
        const CountedPointer<MemoryHandle>& h = found->second;
        // A newer version satisfies a request for an older one: holding version 2, the store
        // answers for 1 and 2 but not for 3. An unfinished file is given out unless CompleteOnly
        // is asked for.
        if (h->revision() < static_cast<std::uint32_t>(ref.version) || (mode == CompleteOnly && !h->complete()))
            return nullptr;
        return CountedPointer<AssetFileHandle>(h);
    }
    CountedPointer<AssetFileHandle> create(const FileRef& ref) override
    {
        auto& slot = m_files[ref.name];
        // The same version gets its existing handle back, so a file begun earlier can be
        // continued. Another version, older or newer, replaces it; whoever still holds the old
        // handle keeps it through the counted pointer.
        if (!slot || slot->revision() != static_cast<std::uint32_t>(ref.version))
            slot = makeCounted<MemoryHandle>(static_cast<std::uint32_t>(ref.version),
                                             static_cast<std::uint32_t>(ref.size));
        return CountedPointer<AssetFileHandle>(slot);
    }
    bool isWriteable() override { return true; }
    bool remove(const FileRef& ref) override
    {
        // Noted before the erase and even when the name is not held, so the list shows what was
        // asked to go, not what was there.
        removed.push_back(ref.name.std());
        return m_files.erase(ref.name) != 0;
    }
    // The folder argument is ignored, names are appended to the list without clearing it, and an
    // empty store answers false.
    bool files(const TWString&, std::vector<TWString>& out) override
    {
        for (const auto& [name, h] : m_files)
            out.push_back(name);
        return !m_files.empty();
    }
    void put(const std::string& name, std::int32_t version, const std::string& bytes)
    {
        auto h = create(FileRef(name, version, static_cast<std::int32_t>(bytes.size())));
        h->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0);
    }
    bool holds(const std::string& name) const { return m_files.count(name) != 0; }
    std::vector<std::string> removed;

private:
    std::map<TWString, CountedPointer<MemoryHandle>> m_files;
};

// A remote store: hands what it serves into the local store, a short file one byte short.
class ServedStore : public StoreBackend {
public:
    explicit ServedStore(CountedPointer<LocalStore> local) : m_local(std::move(local)) {}
    // Takes out of the group's list what has arrived whole in the local store. What stays in the
    // list is still missing, for the caller or another store to deal with.
    void preLoad(AssetGroup& group) override
    {
        // Guards asked, which a download thread may fill while the test thread waits in waitAsked.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& missing = group.files();
        // The loop has no step of its own, because erase already returns the next entry.
        for (auto entry = missing.begin(); entry != missing.end();) {
            asked.insert(entry->name.std());
            const auto found = files.find(entry->name.std());
            // A version older than the one wanted counts as not served. A newer one is handed over
            // under its own number.
            if (found == files.end() || found->second.version < entry->version) {
                ++entry;
                continue;
            }
            const Served& s = found->second;
            PublishRecord record;
            record.file = FileRef(entry->name, s.version, static_cast<std::int32_t>(s.bytes.size()));
            record.data = s.bytes.data();
            // The record still gives the full size, so a 10-byte file arrives as 9 bytes of 10 and
            // cannot be complete. Its entry stays in the list even when publish succeeds. The
            // content must have at least one byte for this.
            record.length = static_cast<std::uint32_t>(s.bytes.size()) - (s.shortByOne ? 1 : 0);
            if (m_local->publish(record) && !s.shortByOne)
                entry = missing.erase(entry);
            else
                ++entry;
        }
        m_done.notify_all();
    }
    // Waits (bounded) until a run of preLoad was asked for the file.
    bool waitAsked(const std::string& name)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is checked before waiting too, so a request made before this call is not
        // missed.
        return m_done.wait_for(lock, std::chrono::seconds(10), [&] { return asked.count(name) != 0; });
    }
    // Nothing can be read from or published to this store directly; its files reach the updater
    // through the local store alone.
    CountedPointer<AssetFileHandle> open(const FileRef&, OpenMode) override { return nullptr; }
    bool isLocalStore() override { return false; }
    bool publish(const PublishRecord&) override { return false; }
    bool stat(FileRef& ref) override
    {
        const auto found = files.find(ref.name.std());
        // An unknown name sets version and size to 0 as well as returning false, so no old values
        // stay in the reference.
        ref.version = found == files.end() ? 0 : found->second.version;
        ref.size = found == files.end() ? 0 : static_cast<std::int32_t>(found->second.bytes.size());
        return found != files.end();
    }

    struct Served {
        std::int32_t version = 0;
        std::string bytes;
        bool shortByOne = false;
    };
    // Filled by the test before the update starts, since stat reads it without the lock and
    // preLoad hands out pointers into its strings.
    std::map<std::string, Served> files;
    std::set<std::string> asked;

private:
    CountedPointer<LocalStore> m_local;
    std::mutex m_mutex;
    std::condition_variable m_done;
};

// Answers from plain fields that a test sets before the run. By default the server's runtime
// format equals the updater's own, and sleeping returns at once, so waits between tries cost no
// time.
class ScriptedSystem : public AppUpdateSystem {
public:
    // Empty means that the service gives no version: latestVersion then returns false and leaves
    // the caller's number alone.
    std::optional<std::int32_t> latest;
    bool serviceThrows = false;
    std::int32_t serverRt = 0x90028;
    Kind staging = Modern;
    IDate today{2026, 12, 15, 12, 0, 0};
    std::string folder;
    // The seconds of each request to shut downloads down, which is recorded and not carried out.
    std::vector<std::int32_t> shutdowns;

    bool latestVersion(const TWString&, std::int32_t& version) override
    {
        if (serviceThrows)
            throw IException(10060, "Supervisor unreachable");
        if (latest)
            version = *latest;
        return latest.has_value();
    }
    std::int32_t serverRuntimeFormat() override { return serverRt; }
    std::int32_t ownRuntimeFormat() override { return 0x90028; }
    Kind kind() override { return staging; }
    void sleepSeconds(int) override {}
    IDate now() override { return today; }
    TWString programFolder() override { return folder; }
    void shutdownDownloads(std::int32_t seconds) override { shutdowns.push_back(seconds); }
};

// The sum in its usual byte order; manifestText swaps it on writing.
inline std::uint32_t standardCrc(const std::string& bytes)
{
    CRCStorage crc(false);
    crc.write(bytes.data(), bytes.size());
    return crc.crc();
}

// A manifest entry as the manifest text writes it.
struct Entry {
    Entry(std::string n, std::int32_t v, std::string t, std::string c, bool crc = true, std::string more = "")
        : name(std::move(n)), version(v), type(std::move(t)), content(std::move(c)), withCrc(crc),
          extra(std::move(more))
    {
    }
    std::string name;
    std::int32_t version = 1;
    std::string type = "FILE";
    std::string content;
    // Off for the manifest's own entry, because the manifest cannot contain a checksum of itself:
    // writing it in would change the bytes it covers.
    bool withCrc = true;
    std::string extra; // further "key = value" lines
    // Lets a test give a sum that does not match the content. It is byte-swapped on writing like a
    // computed one.
    std::optional<std::uint32_t> crcOverride;
};

// "CRC" holds the CRC-32's four bytes as one big-endian number.
inline std::string manifestText(std::int32_t version, const std::vector<Entry>& entries,
                                const std::string& header = "")
{
    std::string text = "[ Header ]\nformat = 2\nversion = " + std::to_string(version) + "\n" + header + "\n";
    for (const Entry& e : entries) {
        // The CRC line follows extra directly, so extra has to end with a line break of its own.
        text += "[ " + e.name + " ]\nname = " + e.name + "\nversion = " + std::to_string(e.version) +
                "\ntype = " + e.type + "\n" + e.extra;
        if (e.withCrc) {
            const std::uint32_t crc = e.crcOverride ? *e.crcOverride : standardCrc(e.content);
            char hex[16];
            // A sum of 0x12345678 is written as 0x78563412. Ten characters and the closing zero
            // fit well within the 16.
            std::snprintf(hex, sizeof hex, "0x%08X", __builtin_bswap32(crc));
            text += std::string("CRC = ") + hex + "\n";
        }
        text += "\n";
    }
    return text;
}

// Every file under the folder with its bytes.
inline std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> out;
    // Folders are recorded as well, so an empty one left behind makes two snapshots differ. The
    // map is sorted by relative path, which makes them comparable whatever order the disk lists
    // its files in.
    for (const auto& item : fs::recursive_directory_iterator(folder))
        out[fs::relative(item.path(), folder).string()] = item.is_directory() ? "<dir>" : TWTest::readAll(item.path());
    return out;
}

class UpdateWorld {
public:
    // The order of the members matters: makeInstall runs while m_folder is initialised and needs
    // root, install and installed to exist by then. Destruction goes the other way, so m_folder
    // ends before the temporary folder it points into.
    TWTest::TempFolder root{"twupdate"};
    fs::path install = fs::path(root.path()) / "install";
    CountedPointer<MemoryStore> updatefs = makeCounted<MemoryStore>();
    CountedPointer<ServedStore> net = makeCounted<ServedStore>(CountedPointer<LocalStore>(updatefs));
    CountedPointer<ServedStore> peer = makeCounted<ServedStore>(CountedPointer<LocalStore>(updatefs));
    ScriptedSystem system;
    MemoryConfigFile config;
    TWTest::LogCapture log;
    std::vector<Entry> installed{{"tarnwick.man", 1, "MAN", "", false},
                                 {"readme.txt", 1, "FILE", "readme v1\n"},
                                 {"tarnwick", 1, "EXE", "program v1\n"}};

    UpdateWorld() : m_folder(makeInstall())
    {
        system.folder = install.string();
        // The earlier system is kept, since the destructor has to put it back before this world's
        // own goes away.
        m_system = setAppUpdateSystem(&system);
        AssetStore::cacheStore("updatefs", updatefs.get());
        AssetStore::cacheStore("updatenet", net.get());
        AssetStore::cacheStore("updatepeer", peer.get());
        config.setValue("UserConfig", "DefaultDomain", IVariant("school"));
        config.setValue("AppConfig", "DevelopmentMode", IVariant(true));
        // The settings are process-wide, so their values are saved before the tests' own are set.
        m_action = IAppUpdate::getUpdateAction();
        m_autoOff = IAppUpdate::autoUpdateDisabled();
        IAppUpdate::setUpdateAction(IAppUpdate::ActionUpdate);
        IAppUpdate::setAutoUpdateDisabled(false);
    }
    ~UpdateWorld()
    {
        // Comes before the stores are taken out: a download still running on this policy's threads
        // would go on using them. No policy means that no wait is needed.
        if (const SmartPointer<ThreadPolicy> policy = ThreadManager::getPolicy("AssetGroup"))
            policy->waitUntilIdle(10);
        AssetStore::unregisterPath(IAppUpdate::kUpdatePath);
        AssetStore::unregisterPath(IAppUpdate::kManifestPath);
        AssetStore::forgetStore(updatefs.get());
        AssetStore::forgetStore(net.get());
        AssetStore::forgetStore(peer.get());
        setAppUpdateSystem(m_system);
        IAppUpdate::setUpdateAction(m_action);
        IAppUpdate::setAutoUpdateDisabled(m_autoOff);
        ManifestFile::setLocationFolders(".", ".", ".", ".");
    }

    std::string file(const std::string& name) const { return TWTest::readAll(install / name); }

    // The newer manifest and its files, served at the version (latest from the service).
    void serve(std::int32_t version, const std::vector<Entry>& entries, const std::string& header = "",
               bool viaPeer = false)
    {
        // Just the manifest moves to the peer with viaPeer; the files it names are served by net
        // either way.
        ServedStore& store = viaPeer ? *peer : *net;
        store.files["tarnwick.man"] = {version, manifestText(version, entries, header)};
        // The manifest's text was stored above, and its entry has no content, so storing it here
        // would replace the text with an empty one.
        for (const Entry& e : entries)
            if (e.type != "MAN")
                net->files[e.name] = {e.version, e.content};
        system.latest = version;
    }
    // Version 2 of the installation: the manifest, readme.txt and the program.
    std::vector<Entry> version2() const
    {
        // The contents have the same lengths as in version 1, so a size alone does not tell old
        // from new; version and CRC do.
        return {{"tarnwick.man", 2, "MAN", "", false},
                {"readme.txt", 2, "FILE", "readme v2\n"},
                {"tarnwick", 2, "EXE", "program v2\n"}};
    }

    CountedPointer<IAppUpdate> run()
    {
        auto update = makeCounted<IAppUpdate>(static_cast<const AConfigFile&>(config));
        update->start();
        return update;
    }

private:
    fs::path makeInstall()
    {
        fs::create_directories(install);
        // The manifest is left out here and written last, generated from the same entries, so its
        // sums match the files on disk.
        for (const Entry& e : installed)
            if (e.type != "MAN")
                TWTest::writeAll(install / e.name, e.content);
        TWTest::writeAll(install / "tarnwick.man", manifestText(1, installed));
        return install;
    }

    TWTest::InCurrentFolder m_folder;
    AppUpdateSystem* m_system = nullptr;
    std::int32_t m_action = 0;
    bool m_autoOff = true;
};

} // namespace UpdateTest
