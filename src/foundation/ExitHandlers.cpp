#include "foundation/ExitHandlers.h"

#include "foundation/Mutex.h"
#include "platform/NeverDestroyed.h"

#include <list>

namespace TW {

namespace {

Mutex& exitMutex()
{
    static NeverDestroyed<Mutex> m;
    return *m;
}

std::list<std::unique_ptr<FuncHandle<void>>>* g_handlers = nullptr;

} // namespace

void registerExitHandler(FuncHandle<void>* handler)
{
    registerExitHandler(std::unique_ptr<FuncHandle<void>>(handler));
}

void registerExitHandler(std::unique_ptr<FuncHandle<void>> handler)
{
    if (!handler)
        return;
    MutexLock lock(exitMutex());
    if (!g_handlers)
        g_handlers = new std::list<std::unique_ptr<FuncHandle<void>>>;
    g_handlers->push_front(std::move(handler));
}

void runExitHandlers()
{
    for (;;) {
        std::unique_ptr<FuncHandle<void>> next;
        {
            MutexLock lock(exitMutex());
            if (!g_handlers)
                return;
            if (g_handlers->empty()) {
                delete g_handlers;
                g_handlers = nullptr;
                return;
            }
            next = std::move(g_handlers->front());
            g_handlers->pop_front();
        }
        // Run outside the lock: a handler may take locks of its own (the atom table)
        // that are otherwise taken before this one.
        next->invoke();
    }
}

} // namespace TW
