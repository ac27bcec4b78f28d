#pragma once
// The process-wide record of remote endpoints that failed: how often connecting to
// or talking to each failed. After 29 failures the next one drops the entry.
#include "wire/Endpoint.h"

namespace TW {

class ConnectionManager {
public:
    static constexpr int GiveUpCount = 30;

    // Counts one failure; never throws.
    static void addToFailureList(const Endpoint& endpoint);
    static int incrementFailureCount(const Endpoint& endpoint);
    static void removeFromFailureList(const Endpoint& endpoint);
    // 0 when absent.
    static int failureCount(const Endpoint& endpoint);
};

} // namespace TW
