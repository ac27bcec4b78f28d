/*
 * Turns layouts given as plain data into key file bytes and serves them to asset descriptions from
 * memory. A test fills a KeyFileLayout; put() writes it straight into the store, while
 * TestFetcher::offer() holds the bytes back until a description asks for the file. AssetDescTest
 * hooks both into static state in SetUp and undoes that in TearDown, so a derived fixture has to
 * call the base versions. Store and fetcher share one MemoryStore, which is how a fetched file
 * becomes readable on the next attempt.
 */
#pragma once
// Asset descriptions over a memory store in the search path "default", with key
// files written by KeyAssetFile and a download stand-in that brings files into the
// store when asked.
#include "foundation/ScopedInstall.h"
#include "MemoryStore.h"

#include "assets/AssetStore.h"
#include "assets/IAssetDesc.h"
#include "assets/KeyAssetFile.h"
#include "foundation/MemStorage.h"
#include "foundation/Mutex.h"

#include <optional>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace TWTest {

// One dependency entry: subkey is the key of the depending file it belongs to, empty for the file
// as a whole, and keys are those wanted from the other file.
struct KeyFileDep {
    std::string subkey;
    std::string project;
    std::string name;
    std::uint32_t version = 0;
    std::vector<std::string> keys;
};

struct KeyFileLayout {
    int kind = TW::KeyAssetFile::AssetBag;
    std::uint32_t revision = 1;
    // Every file of the table (what a scene lists under the empty key).
    TW::FileRefList files;
    // The key map.
    std::map<std::string, TW::FileRefList> keyFiles;
    std::vector<KeyFileDep> deps;
    std::vector<TW::KeyAssetClass> classes;
};

inline std::string makeKeyFile(const KeyFileLayout& layout)
{
    TW::MemStorage out(true);
    TW::KeyAssetFile file(&out, layout.revision, layout.kind);
    for (const TW::FileRef& ref : layout.files)
        file.addFile(ref);
    for (const auto& [key, refs] : layout.keyFiles)
        file.setKeyFiles(key, refs);
    for (const KeyFileDep& dep : layout.deps) {
        // Without keys one entry is written with a null key; otherwise one entry per key, so keys
        // {"x", "y"} give two entries for the same name.
        if (dep.keys.empty()) {
            file.addDependency(TW::atom(dep.project), TW::atom(dep.name), nullptr, dep.version, TW::atom(dep.subkey));
        }
        for (const std::string& key : dep.keys) {
            const TW::TWString k(key);
            file.addDependency(TW::atom(dep.project), TW::atom(dep.name), &k, dep.version, TW::atom(dep.subkey));
        }
    }
    if (!layout.classes.empty())
        file.setClassTable(layout.classes);
    file.write();
    return out.buffer();
}

// Stands in for the single-file download: a file it was offered goes into the store
// and counts as fetched; one already in the store is not missing either.
class TestFetcher {
public:
    explicit TestFetcher(const TW::CountedPointer<MemoryStore>& store) : m_store(store) {}

    void offer(const TW::TWString& name, std::uint32_t revision, const std::string& bytes)
    {
        TW::MutexLock lock(m_lock);
        m_offers[name] = {revision, bytes};
    }
    void setWorking(bool on) { m_working = on; }

    bool fetch(const TW::FileRef& ref)
    {
        TW::MutexLock lock(m_lock);
        // Recorded before the working check, so refused fetches are counted as well.
        m_calls.push_back(ref);
        if (!m_working)
            return false;
        const auto it = m_offers.find(ref.name);
        // An offer is used up by its first fetch. It is looked up by name alone; the requested
        // version plays no part.
        if (it != m_offers.end()) {
            m_store->put(ref.name, it->second.first, it->second.second);
            m_offers.erase(it);
            return true;
        }
        return m_store->has(ref.name);
    }

    // Returns a copy made under the lock, so calledNames can walk it without holding the lock
    // itself.
    std::vector<TW::FileRef> calls()
    {
        TW::MutexLock lock(m_lock);
        return m_calls;
    }
    std::vector<std::string> calledNames()
    {
        std::vector<std::string> names;
        for (const TW::FileRef& ref : calls())
            names.push_back(ref.name);
        return names;
    }

private:
    TW::Mutex m_lock;
    TW::CountedPointer<MemoryStore> m_store;
    std::map<TW::TWString, std::pair<std::uint32_t, std::string>> m_offers;
    std::vector<TW::FileRef> m_calls;
    bool m_working = true;
};

class AssetDescTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Drops whatever is registered under the default path, so that lookups there meet just
        // this test's store.
        TW::AssetStore::unregisterPath(TW::AssetStore::DefaultPath);
        TW::AssetStore::addStoreToPath(store, TW::AssetStore::DefaultPath);
        // The lambda holds its own shared pointer, so the fetcher lives as long as the installed
        // function.
        m_fetcher.emplace(&TW::IAssetDesc::setFileFetcher,
                          [f = fetcher](const TW::FileRef& ref) { return f->fetch(ref); });
    }
    void TearDown() override
    {
        m_fetcher.reset();
        TW::IAssetDesc::releaseDependencyCache();
        TW::IAssetDesc::cleanupFixupMaps();
        TW::AssetStore::unregisterPath(TW::AssetStore::DefaultPath);
    }

    void put(const TW::TWString& name, const KeyFileLayout& layout) { store->put(name, layout.revision, makeKeyFile(layout)); }

    TW::CountedPointer<MemoryStore> store = TW::makeCounted<MemoryStore>();
    // Initialized from store, so it has to stay declared after it.
    std::shared_ptr<TestFetcher> fetcher = std::make_shared<TestFetcher>(store);

private:
    std::optional<TW::ScopedInstall<TW::IAssetDesc::FileFetcher>> m_fetcher;
};

// Cycles of counted members hold their descriptions; tests let go of them.
inline void breakCycles(const TW::IAssetDesc::DescPtr& root)
{
    std::vector<TW::IAssetDesc::DescPtr> all{root};
    std::set<const TW::IAssetDesc*> seen{root.get()};
    // Indexed because the vector grows while it is walked, which would invalidate iterators. The
    // seen set stops a cycle from adding a description twice.
    for (std::size_t i = 0; i < all.size(); ++i) {
        TW::IAssetDesc::MemberList members;
        all[i]->allMembers(members);
        for (const auto& m : members)
            if (m->desc() && seen.insert(m->desc().get()).second)
                all.push_back(m->desc());
    }
    // Clearing waits until the walk is over, and all keeps a reference to each description, so
    // none is destroyed while the loop still needs it.
    for (const auto& d : all)
        d->clearMembers();
}

inline std::vector<std::string> namesOf(const TW::FileRefList& refs)
{
    std::vector<std::string> names;
    for (const TW::FileRef& ref : refs)
        names.push_back(ref.name + ";" + std::to_string(ref.version));
    return names;
}

} // namespace TWTest
