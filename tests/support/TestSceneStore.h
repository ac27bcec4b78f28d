#pragma once
// The store chain over one real SQLite store in a temporary folder, built from a
// configuration that names it, and the single-file download: a file offered to
// the fetcher goes into the store when it is fetched.
#include "assets/AssetStore.h"
#include "assets/IAssetDesc.h"
#include "assets/LocalStore.h"
#include "foundation/AConfigFile.h"
#include "foundation/ScopedInstall.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace SceneTest {
using namespace TW;

// The store chain over one SQLite store in a temporary folder, built from a
// configuration that names it, and the single-file download: a file offered to
// the fetcher goes into the store when it is fetched.
class SceneStore {
public:
    SceneStore() : m_dir("tw-scene-")
    {
        m_config.setValue("Download", "assetSearchPath", "localStore");
        m_config.setValue("localStore", "type", "sqlite");
        m_config.setValue("localStore", "name", "scenes");
        m_config.setValue("localStore", "filename", TWString(m_dir / "localstore.db"));
        EXPECT_TRUE(AssetStore::initialize(m_config, "Download"));
        m_store = AssetStore::cachedStore("localStore");
        EXPECT_TRUE(m_store && m_store->isSQLiteStore());
    }
    ~SceneStore()
    {
        m_store.reset();
        AssetStore::deinitialize();
    }
    SceneStore(const SceneStore&) = delete;
    SceneStore& operator=(const SceneStore&) = delete;

    void put(const TWString& name, std::int32_t revision, const std::string& bytes)
    {
        auto* local = dynamic_cast<LocalStore*>(m_store.get());
        ASSERT_TRUE(local);
        auto handle = local->create(FileRef(name, revision, static_cast<std::int32_t>(bytes.size())));
        ASSERT_TRUE(handle) << name;
        ASSERT_EQ(handle->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0),
                  static_cast<std::int32_t>(bytes.size()));
    }
    // The next fetch of the name publishes these bytes under the revision.
    void offer(const TWString& name, std::int32_t revision, const std::string& bytes)
    {
        m_offers[name] = {revision, bytes};
    }

    std::vector<FileRef> fetched;

private:
    bool fetch(const FileRef& ref)
    {
        fetched.push_back(ref);
        const auto it = m_offers.find(ref.name);
        if (it == m_offers.end())
            return false;
        put(ref.name, it->second.first, it->second.second);
        m_offers.erase(it);
        return true;
    }

    TWTest::TempFolder m_dir;
    MemoryConfigFile m_config;
    CountedPointer<StoreBackend> m_store;
    ScopedInstall<IAssetDesc::FileFetcher> m_fetcher{&IAssetDesc::setFileFetcher,
                                                     [this](const FileRef& ref) { return fetch(ref); }};
    std::map<TWString, std::pair<std::int32_t, std::string>> m_offers;
};

} // namespace SceneTest
