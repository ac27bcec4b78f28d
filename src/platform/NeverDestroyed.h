#pragma once
// Process-wide state that is made on first use and never destroyed.
//
// The process does not join every thread it started before main returns: serving
// threads, pool workers and the timer thread may still run while the statics are torn
// down, and other statics' destructors may call in too. Whatever such code can reach
// is held in a NeverDestroyed (a trivially destructible wrapper, so no destructor is
// registered at exit), or has a trivial destructor of its own (std::mutex, Mutex,
// atomics, plain values):
//
//     std::map<TWString, InterfacePtr>& servantTable()
//     {
//         static NeverDestroyed<std::map<TWString, InterfacePtr>> table;
//         return *table;
//     }
//
// What it holds stays reachable from static storage, so leak checkers do not report it.
#include <new>
#include <type_traits>
#include <utility>

namespace TW {

template <class T>
class NeverDestroyed {
public:
    template <class... Args>
    explicit NeverDestroyed(Args&&... args)
    {
        ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }
    const T& get() const { return *std::launder(reinterpret_cast<const T*>(m_storage)); }
    T& operator*() { return get(); }
    const T& operator*() const { return get(); }
    T* operator->() { return &get(); }
    const T* operator->() const { return &get(); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

static_assert(std::is_trivially_destructible_v<NeverDestroyed<std::pair<int, int>>>);

} // namespace TW
