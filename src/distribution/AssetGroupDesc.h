#pragma once
// The unit in which content is asked for: make these assets and all they need
// local, at this priority, and tell when that is done. A description decides,
// waits, re-prioritises and aborts; the passes run as work on a named thread
// policy: an optional pre-load (a ProjectWork loading the assets' projects), a first
// pass fetching the key asset files, a second fetching the files they name.
//
// Every operation holds m_mutex (recursive) for its whole length; listeners are
// left with it fully released, so a notification arriving on a worker at the same
// moment cannot deadlock against them.
#include "assets/AssetDescKey.h"
#include "assets/AssetGroup.h"
#include "distribution/AssetDescSubset.h"
#include "distribution/ProjectWork.h"
#include "foundation/Condition.h"
#include "foundation/CountedBody.h"
#include "foundation/MNotificationSender.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace TW {

enum class AssetGroupState : std::int32_t {
    Error = 0,
    PreLoadRequired = 1,
    InPreLoadPass = 2,
    PreLoadComplete = 3,
    Initial = 4,
    InFirstPass = 5,
    InSecondPass = 6,
    Downloaded = 7,
    DownloadedPartial = 8,
    Shutdown = 9,
};

class IAssetGroupDesc : public CountedBody {
public:
    using Ptr = CountedPointer<IAssetGroupDesc>;
    using SubsetList = std::vector<AssetDescSubsetPtr>;
    // An asset whose project is not loaded yet, and the member wanted of it.
    using ProjectKey = std::pair<AssetDescKeyEx, TWString>;
    using ProjectKeyList = std::vector<ProjectKey>;

    // The priority of a bounded wait; also the running priority of a missing policy.
    static constexpr std::int32_t BackgroundPriority = -50000;
    // The policy callers name.
    static const TWString& policyName();

    // Each is nil once shutdownAll has run. Initial (PreLoadRequired for project
    // keys); Downloaded at once for an empty list.
    static Ptr createForAsset(const IAssetDesc::DescPtr& asset, const TWString& name, const TWString& policy);
    static Ptr createForAssets(const IAssetDesc::DescList& assets, const TWString& name, const TWString& policy);
    static Ptr create(const SubsetList& members, const TWString& name, const TWString& policy);
    static Ptr createForProjects(const ProjectKeyList& keys, const TWString& name, const TWString& policy);

    ~IAssetGroupDesc() override;

    // Starts or re-prioritises the download; with 1 or more also waits for its end.
    void Download(std::int32_t priority);
    // Without limit, claiming priority while queued behind more urgent work.
    void WaitForCompletion();
    // At most the seconds; a download not begun yet is started in the background.
    void WaitForCompletion(std::int32_t seconds);
    // Stops the running pass, unless a foreground caller waits and force is false.
    // Never blocks: the stop itself runs on the policy "interrupts".
    void Abort(bool force);

    bool isDownloaded();
    // The bytes the group's files (those its passes asked for) take in the local store
    // "localStore", as it reports them; 0 before a pass or without that store.
    std::uint64_t localBytes();
    // The "key file available" flag of the first asset of the group (members and
    // their dependencies) of that name; false when none has it.
    bool isAssetAvailable(const TWString& name);
    AssetGroupState state();
    // Why it ended in Error, in a few words ("" before that, and when it did not).
    TWString failure();
    const TWString& name() const { return m_name; }
    // "<unknown>" for a value outside the table.
    static const char* stateToString(std::int32_t state);

    // Once, when the runtime goes: no description is made afterwards, running ones
    // end in Shutdown, and the policies "AssetGroup" and "PushDownload" are cleared.
    static void shutdownAll();
    static bool isShutDown();
    // Tests: lets descriptions be made again.
    static void resetShutdownForTests();
    // Tests: called on the notifying thread while a finished group or work is let go
    // with the description's lock released (null: nothing).
    static void setReleaseHookForTests(void (*hook)());

    // What a running group or work hold, for diagnostics and tests.
    CountedPointer<AssetGroup> assetGroup();
    CountedPointer<ProjectWork> projectWork();

    // Made by the creators only.
    IAssetGroupDesc(const TWString& name, const TWString& policy);

private:
    // From a notification on the worker, mayWait is false: the worker must not wait
    // for work that only it can run.
    void startDownload(std::int32_t priority, bool mayWait);
    void realWait(std::int32_t priority, bool foreground, std::int32_t seconds);
    void claimPriority();
    void setPriority(std::int32_t priority);
    bool checkMissingFiles();
    void doPassTwo();
    std::int32_t collectKeyFiles(IAssetDescSubset::SubsetSet& visited, IAssetDescSubset& member,
                                 IAssetDesc::DescSet& assets, FileRefList& files);
    // Every asset of the group, members first, depth first, each once.
    void listAssets(IAssetDesc::DescList& out);
    void queueFiles(FileRefList& files);
    void onNotify(const Notification& notification);
    void onGroupDone(AssetGroup* sender);
    void onProjectWorkComplete(ProjectWork* sender);
    // "Downloaded: ..." with the group's size in the local store, when it changed.
    void logDownloaded(std::int32_t priority);
    void releaseGroup();
    void releaseProjectWork();
    void setState(AssetGroupState state);
    // Error, with why (the first reason is kept).
    void fail(const TWString& why);
    bool shuttingDown() const;
    bool isFinal() const;
    // Names of the three states for the wait's log lines.
    TWString stateTexts();

    Mutex m_mutex;
    Condition m_condition{m_mutex};
    ProjectKeyList m_projectKeys;
    SubsetList m_members;
    TWString m_name;
    TWString m_policyName;
    TWString m_failure;
    CountedPointer<AssetGroup> m_assetGroup;
    CountedPointer<ProjectWork> m_projectWork;
    bool m_waiting = false;
    bool m_needsSecondPass = false;
    bool m_checkedMissing = false;
    // Every file the passes queued: the group's files, as the local store is asked for
    // their size.
    FileRefList m_groupFiles;
    AssetGroupState m_state = AssetGroupState::Initial;
    INotifyViaMember<IAssetGroupDesc> m_listener{this, &IAssetGroupDesc::onNotify};
};

} // namespace TW
