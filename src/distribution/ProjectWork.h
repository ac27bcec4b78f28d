#pragma once
// The work that loads a set of asset projects and every project they depend on,
// one Load pass per level of dependencies, before an asset group fetches its files.
// Listeners of "ProjectWorkComplete" hear of its end on the worker's thread; the
// state is read and the work aborted from other threads under its lock.
#include "foundation/Condition.h"
#include "foundation/MNotificationSender.h"
#include "foundation/Mutex.h"
#include "foundation/NameAtom.h"
#include "foundation/TWString.h"
#include "foundation/Work.h"

#include <cstdint>
#include <set>

namespace TW {

class ProjectWork : public Work, public MTNotificationSender {
public:
    enum State : std::int32_t { Error = 0, Initialized = 1, Working = 2, Aborted = 3, Done = 4 };

    ProjectWork(const std::set<TWString>& names, int priority);
    ~ProjectWork() override;

    static NameAtom completeNotificationName();

    void run() override { start(); }
    void start();
    void done() override;
    void abort();
    std::int32_t getState();

protected:
    void listenerFailed(const Notification& notification, const IException* e, const char* what) override;

private:
    bool mayRun() const { return repeat() && !cancelRequested(); }

    std::set<TWString> m_names;
    std::int32_t m_state = Initialized;
    Mutex m_lock;
    Condition m_condition{m_lock};
};

} // namespace TW
