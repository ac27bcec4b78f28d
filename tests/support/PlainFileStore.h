#pragma once
// The store chain's "localStore" as a store of plain files in a temporary folder,
// serving oversized files as assets, with a fetch hook that counts what is asked of
// it and fetches nothing.
#include "assets/AssetStore.h"
#include "assets/IAssetDesc.h"
#include "assets/LocalStore.h"
#include "foundation/AConfigFile.h"
#include "foundation/ScopedInstall.h"
#include "support/OversizedFiles.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TWTest {

class PlainFileStore {
public:
    PlainFileStore()
        : m_dir("tw-plain-"),
          m_fetcher(&TW::IAssetDesc::setFileFetcher, TW::IAssetDesc::FileFetcher([this](const TW::FileRef& ref) {
                        fetched.push_back(ref.name);
                        return false;
                    }))
    {
        m_config.setValue("Download", "assetSearchPath", "localStore");
        m_config.setValue("localStore", "type", "fs");
        m_config.setValue("localStore", "path", TW::TWString(m_dir / "files"));
        EXPECT_TRUE(TW::AssetStore::initialize(m_config, "Download"));
        m_store = TW::AssetStore::cachedStore("localStore");
    }
    ~PlainFileStore()
    {
        m_store.reset();
        TW::AssetStore::deinitialize();
    }
    PlainFileStore(const PlainFileStore&) = delete;
    PlainFileStore& operator=(const PlainFileStore&) = delete;

    // A complete file of the name written through the store, then grown on disk to
    // the size with a hole; its path on disk.
    std::string putSparse(const TW::TWString& name, std::int32_t revision, const std::string& head,
                          std::uint64_t size = kOversize)
    {
        auto* local = dynamic_cast<TW::LocalStore*>(m_store.get());
        EXPECT_TRUE(local);
        if (!local)
            return {};
        {
            auto handle = local->create(TW::FileRef(name, revision, static_cast<std::int32_t>(head.size())));
            EXPECT_TRUE(handle) << name;
            if (!handle)
                return {};
            EXPECT_EQ(handle->FileSeekWrite(head.data(), static_cast<std::int32_t>(head.size()), 0),
                      static_cast<std::int32_t>(head.size()));
        }
        const std::string component = name.substr(name.find_last_of("/\\") + 1);
        std::string path;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir / "files"))
            if (entry.path().filename() == component)
                path = entry.path().string();
        EXPECT_FALSE(path.empty()) << name;
        if (!path.empty())
            makeSparse(path, size);
        return path;
    }

    std::vector<TW::TWString> fetched;

private:
    TempFolder m_dir;
    TW::MemoryConfigFile m_config;
    TW::CountedPointer<TW::StoreBackend> m_store;
    TW::ScopedInstall<TW::IAssetDesc::FileFetcher> m_fetcher;
};

} // namespace TWTest
