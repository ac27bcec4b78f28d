#include "net/ConnectionManager.h"

#include "foundation/AppLog.h"

#include <map>
#include <mutex>

namespace TW {

namespace {

struct FailureList {
    std::mutex mutex;
    std::map<Endpoint, int> counts;
};

FailureList& failureList()
{
    static FailureList list;
    return list;
}

} // namespace

void ConnectionManager::addToFailureList(const Endpoint& endpoint)
{
    try {
        incrementFailureCount(endpoint);
    } catch (...) {
        TW_LOG(LogLevel::Debug, "Net", "ConnectionManager", "addToFailureList",
               "Couldn't call incrementFailureCount. ConnectionManager::sm_instance might be invalid.");
    }
}

int ConnectionManager::incrementFailureCount(const Endpoint& endpoint)
{
    FailureList& list = failureList();
    const std::lock_guard guard(list.mutex);
    const int count = ++list.counts[endpoint];
    if (count >= GiveUpCount) {
        list.counts.erase(endpoint);
        TW_LOG(LogLevel::Warning, "Net", "ConnectionManager", "incrementFailureCount",
               "Giving up on " << endpoint.host() << " (" << endpoint.port() << ") after " << count << " failures.");
    }
    return count;
}

void ConnectionManager::removeFromFailureList(const Endpoint& endpoint)
{
    FailureList& list = failureList();
    const std::lock_guard guard(list.mutex);
    list.counts.erase(endpoint);
}

int ConnectionManager::failureCount(const Endpoint& endpoint)
{
    FailureList& list = failureList();
    const std::lock_guard guard(list.mutex);
    const auto it = list.counts.find(endpoint);
    return it == list.counts.end() ? 0 : it->second;
}

} // namespace TW
