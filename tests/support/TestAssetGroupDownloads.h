#pragma once
// The distribution's asset-group downloads for tests: every call recorded,
// failing as told; installed while it lives.
#include "foundation/ScopedInstall.h"
#include "scenegraph/AssetGroupDownloads.h"

#include <string>
#include <vector>

namespace SceneTest {
using namespace TW;

// The distribution's asset-group download: every call recorded, failing as told.
class TestDownloads : public IAssetGroupDownloads {
public:
    struct Call {
        TWString desc;
        std::uint32_t version;
        int kind;
        std::size_t members;
        TWString group;
        TWString policy;
        std::int32_t priority;
    };
    void download(const IAssetDesc::MemberList& members, const TWString& group, const TWString& policy,
                  std::int32_t priority) override
    {
        const IAssetDesc& d = *members.front()->desc();
        calls.push_back({d.name(), d.version(), d.kind(), members.size(), group, policy, priority});
        if (failure)
            throw *failure;
    }
    std::vector<Call> calls;
    std::optional<IException> failure;

private:
    ScopedInstall<IAssetGroupDownloads*> m_install{&setAssetGroupDownloads, this};
};

} // namespace SceneTest
