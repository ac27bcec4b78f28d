/*
 * These doubles take the place of services that activity code reaches through global hooks: a
 * ScopedInstall member sets each hook to the double. Code under test then calls the double, which
 * answers from public fields the test fills beforehand and appends what it was asked to public
 * vectors the test compares afterwards. The supervisor and event recorders take no lock, so they
 * suit tests that drive them from one thread. The counting groups use a mutex and condition
 * variable, so a test can hold a download on one thread while it checks state on another.
 */
#pragma once
// A recording Supervisor and event log for node and action tests, installed while
// they live; a counting asset group and a small value language stand in for
// downloads and criteria where a test needs them.
#include "activity/AGData.h"
#include "activity/AGNode.h"
#include "activity/AGSupervisor.h"
#include "activity/MAssetAware.h"
#include "foundation/IException.h"
#include "foundation/ScopedInstall.h"
#include "foundation/VDictionary.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ActivityTest {
using namespace TW;

// Requests that act, and ResolveActivity, append a line to calls in the order they arrive. The
// plain lookups and eraseRuntimeContext leave no line, so a test comparing calls exactly doesn't
// see them.
class RecordingSupervisor : public IAGSupervisor {
public:
    explicit RecordingSupervisor(std::int32_t userOid) : data(makeCounted<TW::AGData>(userOid)) { data->setNoSave(true); }

    CountedPointer<TW::AGData> GetAGData() override { return data; }
    void BeginNewActivity(const CountedPointer<AGNode>& node) override { calls.push_back("begin " + node->GetName().std()); }
    void CompleteCurrentActivity(bool runNext) override
    {
        calls.push_back(std::string("complete ") + (runNext ? "next" : "stay"));
    }
    void RunLogoff() override { calls.push_back("logoff"); }
    // The request is recorded even when the path is unknown; the answer is then an empty vector.
    std::vector<CountedPointer<AGNode>> ResolveActivity(const TWString& path, bool loadNow) override
    {
        calls.push_back("resolve " + path.std() + (loadNow ? " now" : " background"));
        const auto it = paths.find(path.std());
        return it == paths.end() ? std::vector<CountedPointer<AGNode>>() : it->second;
    }
    void dumpStartTags() override { calls.push_back("dumpStartTags"); }
    IVariant getRuntimeContext(const TWString& key) override
    {
        const IVariant* v = context.find(std::string_view(key));
        return v ? *v : IVariant();
    }
    void eraseRuntimeContext(const TWString& key) override { context.erase(std::string_view(key)); }

    void RunDefaultActivity() override { calls.push_back("default"); }
    // The node's name tells this apart from CompleteCurrentActivity: a node "Lesson" gives
    // "complete Lesson next", the current activity just "complete next".
    void CompleteActivity(const CountedPointer<AGNode>& node, bool runNext) override
    {
        calls.push_back("complete " + node->GetName().std() + (runNext ? " next" : " stay"));
    }
    void NI_RunLogoff() override { calls.push_back("NI logoff"); }
    void NI_CompleteCurrentActivity(bool wait) override { calls.push_back(std::string("NI complete ") + (wait ? "wait" : "now")); }
    // An empty tag counts as no tag: the result is false and child keeps its old value. Storing an
    // empty child through SetStartTag therefore has the effect of clearing the tag.
    bool GetStartTag(const TWString& graph, TWString& child) override
    {
        const auto it = startTags.find(graph.std());
        if (it == startTags.end() || it->second.empty())
            return false;
        child = it->second;
        return true;
    }
    void SetStartTag(const TWString& parent, const TWString& child) override
    {
        calls.push_back("tag " + parent.std() + "=" + child.std());
        startTags[parent.std()] = child.std();
    }
    CountedPointer<AGNode> GetRootGraph() override { return rootGraph; }

    std::map<std::string, std::string> startTags;
    // Null until a test sets it.
    CountedPointer<AGNode> rootGraph;

    CountedPointer<TW::AGData> data;
    std::vector<std::string> calls;
    std::map<std::string, std::vector<CountedPointer<AGNode>>> paths;
    VDictionary context;
};

// Supervisors by user oid; the current one is the user 7's.
class RecordingSupervisors : public IAGSupervisors {
public:
    RecordingSupervisors() : user(makeCounted<RecordingSupervisor>(7)) {}
    CountedPointer<IAGSupervisor> GetSupervisor(std::int32_t oid) override
    {
        return oid == 7 ? CountedPointer<IAGSupervisor>(user) : CountedPointer<IAGSupervisor>();
    }
    CountedPointer<IAGSupervisor> GetCurrent() override { return user; }

    CountedPointer<RecordingSupervisor> user;
    // Declared after user, so the hook is set once the supervisor exists and is let go before the
    // supervisor is released.
    ScopedInstall<IAGSupervisors*> installed{&setAGSupervisors, this};
};

struct EventRecord {
    std::int32_t kind;
    std::string name;
    std::string value;
};

class RecordingEventLog : public IAGEventLog {
public:
    // A dictionary is flattened with dump(), so tests can search the text for a key; other values
    // are stored as their toString() text.
    void Log(std::int32_t kind, const TWString& name, const IVariant& value) override
    {
        TWString text;
        if (value.type() == IVariant::TDictionary)
            value.toDictionary()->dump(text);
        else
            text = value.toString();
        records.push_back({kind, name.std(), text.std()});
    }
    std::vector<EventRecord> records;
    ScopedInstall<IAGEventLog*> installed{&setAGEventLog, this};
};

// Values for the asset-aware tests: "=N" evaluates to N, "throw" throws when
// evaluated, "parse-throw" when parsed, blank texts yield nothing, anything else
// evaluates to itself.
inline AGValueParser testValueParser()
{
    return [](const TWString& text) -> std::function<IVariant(TW::AGData&)> {
        const std::string t = text.std();
        // Only spaces and tabs count as blank. This return also covers the empty text, so t[0]
        // below has a character to read.
        if (t.find_first_not_of(" \t") == std::string::npos)
            return {};
        if (t == "parse-throw")
            throw IException(0x2401, "bad criteria");
        if (t == "throw")
            return [](TW::AGData&) -> IVariant { throw IException(0x2402, "evaluation failed"); };
        // The number is converted while parsing, not when evaluated: "=12" captures 12, whereas
        // "=x" makes std::stoi throw from the parser itself.
        if (t[0] == '=')
            return [n = std::stoi(t.substr(1))](TW::AGData&) { return IVariant(n); };
        return [t](TW::AGData&) { return IVariant(t); };
    };
}

// A group that counts its downloads; it becomes downloaded unless told to fail, and
// may hold each download until released.
class CountingGroup : public AGAssetGroup {
public:
    bool isDownloaded() override { return downloaded; }
    // Counts the call, announces that it is inside, then sleeps while hold is set. The wait gives
    // up the mutex, which lets waitInDownload() and release() proceed from the test's thread.
    void Download(std::int32_t priority) override
    {
        ++downloads;
        lastPriority = priority;
        {
            std::unique_lock<std::mutex> lock(mutex);
            inDownload = true;
            changed.notify_all();
            changed.wait(lock, [this] { return !hold; });
            inDownload = false;
        }
        // Set after the lock is dropped and the hold is over, so isDownloaded() can still be false
        // just after release() returns; join the downloading thread before relying on it.
        downloaded = !fail;
    }
    // Only records the flag. A held Download stays blocked until release().
    void Abort(bool synchronous) override { aborts.push_back(synchronous); }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        changed.notify_all();
    }
    // Needs hold set before the download starts. Without it, Download raises and clears inDownload
    // under one unbroken lock, and a waiter would never see it true.
    void waitInDownload()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return inDownload; });
    }

    std::atomic<int> downloads{0};
    std::int32_t lastPriority = 0;
    std::atomic<bool> downloaded{false};
    bool fail = false;
    bool hold = false;
    std::vector<bool> aborts;
    std::vector<AssetDescKeyEx> members;
    std::string name;

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool inDownload = false;
};

// Makes counting groups and keeps them. A test whose fetch runs on another thread
// waits for the group with firstMade(); made is read once the fetching threads ended.
class CountingGroups {
public:
    std::vector<CountedPointer<CountingGroup>> made;
    // Both flags are copied into a group when it is made, so set them before the fetch; later
    // changes don't reach existing groups.
    bool fail = false;
    bool hold = false;

    // Blocks until the maker has run at least once. The pointer is copied under the lock because
    // another thread's push_back may move the vector's storage.
    CountedPointer<CountingGroup> firstMade()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !made.empty(); });
        return made.front();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;

public:
    // Kept as the last member: the maker uses the vector, mutex and condition variable above, so
    // they must exist before it is installed and outlive its removal.
    ScopedInstall<AGAssetGroupMaker> installed{
        &setAGAssetGroupMaker,
        AGAssetGroupMaker([this](const std::vector<AssetDescKeyEx>& members, const TWString& name) {
            // The group is filled in before it enters made, so a thread woken in firstMade() gets
            // one with its members, name and flags set.
            auto group = makeCounted<CountingGroup>();
            group->members = members;
            group->name = name.std();
            group->fail = fail;
            group->hold = hold;
            std::lock_guard<std::mutex> lock(m_mutex);
            made.push_back(group);
            m_changed.notify_all();
            return CountedPointer<AGAssetGroup>(group);
        })};
};

} // namespace ActivityTest
