#pragma once
// The work item that brings a list of files into the local stores. Run by a thread
// policy, it offers its list to the stores of a search path (first the local ones,
// then all of them), retries while an attempt makes progress, leaves a file that
// another running group is fetching to that group and takes it from the local store
// once that group is done. Stores see the list through files(), take off what they
// satisfy, and stop walking once isRunning() turns false.
//
// States: open -> queued (post) -> processing (run) -> queued (files left) or
// complete; stop and reset bring a group back to open. "done" is sent at the end of
// every series of runs, "interrupt" when a cancel is requested; both carry the group
// as sender and are sent with the group's lock released.
//
// Lock order: the in-flight registry, then a group's lock, then the wait graph; a
// group's listener lock before its lock, and no group holds its own lock while it
// takes another group's.
#include "assets/FileRef.h"
#include "foundation/Condition.h"
#include "foundation/IException.h"
#include "foundation/MNotificationSender.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"
#include "foundation/Work.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace TW {

enum class AssetGroupRunState : std::int32_t { Open = 0, Queued = 1, Processing = 2, Stopping = 3, Complete = 4 };

// "open", "queued", "processing", "stopping", "complete".
const char* assetGroupStateName(AssetGroupRunState state);

class AssetGroup : public Work, public MTNotificationSender {
public:
    using FileList = std::list<FileRef>;

    explicit AssetGroup(const TWString& searchPath = TWString());
    ~AssetGroup() override;

    // ---- The work

    // Returns and clears the cancel request; a taken request also ends the series.
    bool takeCancelRequest() override;
    // One run: the local stores, then the whole path while an attempt makes progress;
    // what is left ends in the failed list. Nothing thrown leaves it: an exception
    // ends the run and is kept (getException).
    void run() override;
    // After the last run of a series: the next state, then "done".
    void done() override;
    // The cancel request: wakes a wait for other groups, then sends "interrupt"
    // (after a "done" under way on another thread has been sent).
    void requestCancel() override;
    void interrupt() { requestCancel(); }

    // ---- The file list

    // The files still to be obtained, walked from the front; stores take off what
    // they satisfy and may lower a size word to the bytes already present. Only the
    // running group's own thread (and its stores) may touch it while it runs.
    FileList& files() { return m_files; }
    const FileList& files() const { return m_files; }
    // Only while open; false (list unchanged) otherwise.
    bool addFile(const FileRef& ref);
    bool addFile(const TWString& name, std::int32_t version) { return addFile(FileRef(name, version, 0)); }
    bool addFiles(const FileRefList& refs);
    // Copies, taken under the group's lock.
    FileList failed() const;
    FileList deferred() const;

    // Stores check the copies they hold instead of trusting their presence.
    bool validate() const { return m_validate; }
    void setValidate(bool on) { m_validate = on; }
    // The group fetches for a peer's request (the download service's): the peer makes
    // one at will, so its lines go through the limiter.
    bool forPeer() const { return m_forPeer; }
    void setForPeer(bool on) { m_forPeer = on; }

    TWString searchPath() const;
    void setSearchPath(const TWString& path);

    // True until the work is cancelled or finished; a store stops walking when it
    // turns false. Reading it takes no cancel request.
    virtual bool isRunning() const { return repeat() && !cancelRequested(); }

    // ---- Posting, stopping, reuse

    // An open group becomes queued and is handed to the policy once (called from a
    // "done" listener, it is only marked: done lets the policy queue it again).
    // True when this call marked it for posting.
    bool post(const TWString& policy);
    bool post() { return post("AssetGroup"); }
    // queued: done at once on this thread; processing: interrupt and wait until the
    // run has ended and "done" has gone out; complete: reset. Never call it from the
    // group's own run.
    void stop();
    // Empties an open or complete group (a queued one is stopped first): the lists,
    // the waits on other groups, a kept exception and the progress. True when open.
    bool reset();

    AssetGroupRunState state() const;

    // How many more times files may be left to other groups (2 when made; 0 for a
    // group that must never wait for another).
    std::int32_t deferBudget() const;
    void setDeferBudget(std::int32_t budget);

    // ---- The end of a run

    bool hasException() const;
    // The kept exception, or code 0 "No exception in AssetGroup, but exception called!".
    void getException(IException& out) const;

    // ---- Progress (thread message "AssetGroup" / "Progress")

    // Off when made; nothing in the program turns it on.
    void setReportProgress(bool on, const TWString& name = TWString());
    bool reportProgress() const;
    // Counts stored files and bytes and posts "Update"; true once every file is
    // counted. False, doing nothing, while progress is off.
    bool addProgress(std::uint32_t files, std::uint64_t bytes);

    // Fetches one file now on the calling thread through the default path, the local
    // copies validated; true when nothing of it is left missing or failed.
    static bool fetchFile(const FileRef& ref);

    // Groups in a fetching attempt now (diagnostics).
    static std::size_t inFlightCount();

protected:
    // A "done" or "interrupt" listener threw: logged, and the group goes on.
    void listenerFailed(const Notification& notification, const IException* e, const char* what) override;

private:
    void fetchLoop(const TWString& path);
    void claimFiles();
    void releaseFiles();
    void waitForSharedFiles();
    void onSharedGroupDone(const Notification& notification);
    // Under m_mutex.
    void postProgressLocked(const char* state);
    void clearProgressLocked();
    // Takes the wait edges this group holds out of the wait graph.
    void forgetWaits();

    FileList m_files;
    std::set<TWString> m_inFlight; // guarded by the registry's lock
    FileList m_failed;
    FileList m_deferred;
    std::vector<CountedPointer<AssetGroup>> m_waitingOn;
    std::int32_t m_deferBudget = 2;
    mutable Mutex m_mutex;
    Condition m_condition{m_mutex};
    AssetGroupRunState m_state = AssetGroupRunState::Open;
    std::thread::id m_doneThread;
    // Dones begun so far: a group that joins another's "done" late sees it missed one.
    std::atomic<std::uint64_t> m_dones{0};
    TWString m_searchPath;
    bool m_validate = false;
    bool m_forPeer = false;
    INotifyViaMember<AssetGroup> m_sharedListener{this, &AssetGroup::onSharedGroupDone};
    bool m_posted = false;
    bool m_registered = false; // guarded by the registry's lock
    std::unique_ptr<IException> m_exception;
    std::uint64_t m_currentBytes = 0;
    std::uint32_t m_totalFiles = 0;
    std::uint32_t m_currentFiles = 0;
    bool m_reportProgress = false;
    TWString m_progressName;
};

} // namespace TW
