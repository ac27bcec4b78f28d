#pragma once
// The builders of the store kinds that fetch from elsewhere: "net" (the download
// service), "replica" (a file-system store with linked replica names) and "http"
// (a web server). Each reads its keys from the store's own section.
#include "assets/StoreBuilders.h"
#include "foundation/ScopedInstall.h"

#include <memory>
#include <vector>

namespace TW {

// [AppConfig] HttpStoreBaseURL when it is not set.
extern const char* const kDefaultHttpStoreBaseURL;

// Registers the three for as long as it lives (the program and the tools hold one).
class RemoteStoreBuilders {
public:
    RemoteStoreBuilders();
    ~RemoteStoreBuilders();
    RemoteStoreBuilders(const RemoteStoreBuilders&) = delete;
    RemoteStoreBuilders& operator=(const RemoteStoreBuilders&) = delete;

private:
    std::vector<std::unique_ptr<ScopedInstall<StoreBuilder>>> m_installed;
};

} // namespace TW
