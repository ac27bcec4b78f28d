/*
 * Counter helpers over std::atomic<int>: increment and decrement return the new value, whereas
 * atomicAdd returns the old one.
 */
#pragma once
#include <atomic>

namespace TW {

// Each is one locked instruction.
inline int atomicIncrement(std::atomic<int>* p) { return p->fetch_add(1, std::memory_order_relaxed) + 1; }
inline int atomicAdd(std::atomic<int>* p, int n) { return p->fetch_add(n, std::memory_order_relaxed); }
inline int atomicDecrement(std::atomic<int>* p) { return p->fetch_sub(1, std::memory_order_acq_rel) - 1; }

} // namespace TW
