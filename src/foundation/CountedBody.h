#pragma once
// Intrusive reference counting: a body starts with one reference, held by its
// creator, and deletes itself when the last one goes.
#include "foundation/Atomic.h"

#include <atomic>
#include <cstddef>
#include <utility>

namespace TW {

class SmartBody {
public:
    SmartBody() = default;
    SmartBody(const SmartBody&) : m_count(0) {}
    SmartBody& operator=(const SmartBody&) { return *this; }
    virtual ~SmartBody() = default;
    virtual int count() const { return m_count.load(std::memory_order_relaxed); }

protected:
    friend class CountedBody;
    mutable std::atomic<int> m_count{0};
};

class CountedBody : public SmartBody {
public:
    CountedBody() { m_count.store(1, std::memory_order_relaxed); }
    CountedBody(const CountedBody&) : SmartBody() { m_count.store(1, std::memory_order_relaxed); }
    CountedBody& operator=(const CountedBody&) { return *this; }

    template <class T>
    static T* addRef(T* body)
    {
        if (body)
            atomicIncrement(&static_cast<const SmartBody*>(body)->m_count);
        return body;
    }

    // Adds a reference only while the body is still alive (count above 0): a
    // registry of raw pointers can look a body up while its last holder is
    // releasing it. Null when it is already going.
    template <class T>
    static T* tryAddRef(T* body)
    {
        if (!body)
            return nullptr;
        std::atomic<int>& count = static_cast<const SmartBody*>(body)->m_count;
        int n = count.load(std::memory_order_relaxed);
        while (n > 0) {
            if (count.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
                return body;
        }
        return nullptr;
    }

    static void release(const SmartBody* body)
    {
        if (body && atomicDecrement(&body->m_count) == 0)
            delete body;
    }
};

// Holds one reference. A raw pointer never becomes a holder by construction: one
// that merely points at a body someone else holds would drop a reference it never
// took. adopt() (or reset()) takes over the reference of a body just made or just
// counted up; share() takes a reference of its own.
template <class T>
class CountedPointer {
public:
    CountedPointer() = default;
    CountedPointer(std::nullptr_t) {}
    CountedPointer(T*) = delete;
    CountedPointer(const CountedPointer& o) : m_body(CountedBody::addRef(o.m_body)) {}
    CountedPointer(CountedPointer&& o) noexcept : m_body(std::exchange(o.m_body, nullptr)) {}
    template <class U>
    CountedPointer(const CountedPointer<U>& o) : m_body(CountedBody::addRef(o.get()))
    {
    }
    // Takes over the other's reference.
    template <class U>
    CountedPointer(CountedPointer<U>&& o) noexcept : m_body(o.detach())
    {
    }
    ~CountedPointer() { CountedBody::release(m_body); }

    CountedPointer& operator=(const CountedPointer& o)
    {
        if (this != &o) {
            T* old = m_body;
            m_body = CountedBody::addRef(o.m_body);
            CountedBody::release(old);
        }
        return *this;
    }
    CountedPointer& operator=(CountedPointer&& o) noexcept
    {
        if (this != &o) {
            T* old = m_body;
            m_body = std::exchange(o.m_body, nullptr);
            CountedBody::release(old);
        }
        return *this;
    }

    void reset(T* adopt = nullptr)
    {
        T* old = m_body;
        m_body = adopt;
        CountedBody::release(old);
    }
    // Takes over the one reference the caller holds on the body (the creator's of a
    // new body, or one taken by addRef/tryAddRef), which the caller no longer drops.
    static CountedPointer adopt(T* owned)
    {
        CountedPointer p;
        p.m_body = owned;
        return p;
    }
    // Takes an additional reference on a body held elsewhere.
    static CountedPointer share(T* body) { return adopt(CountedBody::addRef(body)); }
    // Shares a body found through a raw pointer only while it is still alive.
    static CountedPointer tryShare(T* body) { return adopt(CountedBody::tryAddRef(body)); }
    T* detach() { return std::exchange(m_body, nullptr); }

    T* get() const { return m_body; }
    T* operator->() const { return m_body; }
    T& operator*() const { return *m_body; }
    explicit operator bool() const { return m_body != nullptr; }
    friend bool operator==(const CountedPointer& a, const CountedPointer& b) { return a.m_body == b.m_body; }
    friend bool operator==(const CountedPointer& a, std::nullptr_t) { return a.m_body == nullptr; }

private:
    T* m_body = nullptr;
};

template <class T, class... Args>
CountedPointer<T> makeCounted(Args&&... args)
{
    return CountedPointer<T>::adopt(new T(std::forward<Args>(args)...));
}

// The body of the holder as a T, with a reference of its own (the holder keeps its
// own); null when the body is no T.
template <class T, class U>
CountedPointer<T> dynamicShare(const CountedPointer<U>& holder)
{
    return CountedPointer<T>::share(dynamic_cast<T*>(holder.get()));
}

// Polymorphic holder: assigning a raw body adds a reference (the caller keeps its
// own), so assigning the body it already holds is safe.
template <class T>
class SmartPointer {
public:
    SmartPointer() = default;
    SmartPointer(T* body) : m_body(CountedBody::addRef(body)) {}
    SmartPointer(const SmartPointer& o) : m_body(CountedBody::addRef(o.m_body)) {}
    SmartPointer(SmartPointer&& o) noexcept : m_body(std::exchange(o.m_body, nullptr)) {}
    template <class U>
    SmartPointer(const SmartPointer<U>& o) : m_body(CountedBody::addRef(o.get()))
    {
    }
    template <class U>
    SmartPointer(const CountedPointer<U>& o) : m_body(CountedBody::addRef(o.get()))
    {
    }
    virtual ~SmartPointer() { CountedBody::release(m_body); }

    SmartPointer& operator=(T* body)
    {
        T* old = m_body;
        m_body = CountedBody::addRef(body);
        CountedBody::release(old);
        return *this;
    }
    SmartPointer& operator=(const SmartPointer& o) { return *this = o.m_body; }
    SmartPointer& operator=(SmartPointer&& o) noexcept
    {
        if (this != &o) {
            T* old = m_body;
            m_body = std::exchange(o.m_body, nullptr);
            CountedBody::release(old);
        }
        return *this;
    }

    T* get() const { return m_body; }
    T* operator->() const { return m_body; }
    T& operator*() const { return *m_body; }
    explicit operator bool() const { return m_body != nullptr; }
    friend bool operator==(const SmartPointer& a, const SmartPointer& b) { return a.m_body == b.m_body; }

private:
    T* m_body = nullptr;
};

} // namespace TW
