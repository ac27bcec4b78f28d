/*
 * Checks the reference counts of CountedBody, the holders CountedPointer and SmartPointer, and
 * FuncHandle objects that carry such holders as bound arguments. A new body starts with one
 * reference: adopt takes that one over, while copies, share and SmartPointer add their own.
 * Tracked keeps a number in the test up to date, so a test can tell a falling count from a real
 * deletion. Handles are built from a target and its arguments, then invoked or cloned.
 */
#include "foundation/CountedBody.h"
#include "foundation/FuncHandle.h"
#include "foundation/TWString.h"

#include <gtest/gtest.h>
#include <thread>
#include <type_traits>

using namespace TW;

namespace {

// The destructor writes through the pointer, so the number must outlive every body that uses it.
struct Tracked : CountedBody {
    explicit Tracked(int* alive) : m_alive(alive) { ++*m_alive; }
    ~Tracked() override { --*m_alive; }
    int* m_alive;
};

} // namespace

TEST(CountedBody, CountsAndDeletesAtZero)
{
    int alive = 0;
    auto* body = new Tracked(&alive);
    // The creator already owns one reference, so the first addRef makes two and two releases are
    // needed.
    EXPECT_EQ(body->count(), 1);
    EXPECT_EQ(CountedBody::addRef(body), body);
    EXPECT_EQ(body->count(), 2);
    CountedBody::release(body);
    EXPECT_EQ(body->count(), 1);
    EXPECT_EQ(alive, 1);
    CountedBody::release(body);
    EXPECT_EQ(alive, 0);
    // Both calls accept null and do nothing.
    CountedBody::addRef(static_cast<Tracked*>(nullptr));
    CountedBody::release(nullptr);
}

TEST(CountedPointer, AdoptsCopiesAndSelfAssigns)
{
    int alive = 0;
    {
        auto a = CountedPointer<Tracked>::adopt(new Tracked(&alive));
        EXPECT_EQ(a->count(), 1);
        CountedPointer<Tracked> b = a;
        EXPECT_EQ(a->count(), 2);
        // Assigning a holder to itself must leave the count at 2, with no reference gained or
        // lost.
        b = b;
        a = a;
        EXPECT_EQ(a->count(), 2);
        CountedPointer<Tracked> c;
        c = b;
        EXPECT_EQ(a->count(), 3);
        // Drops the reference to the first body, from 3 to 2, and takes over the new body's only
        // one, so two bodies are alive.
        c.reset(new Tracked(&alive));
        EXPECT_EQ(alive, 2);
        EXPECT_EQ(a->count(), 2);
        // A move hands the reference on: the source ends up empty and the count does not change.
        CountedPointer<Tracked> moved = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(a->count(), 2);
    }
    EXPECT_EQ(alive, 0);
}

namespace {

struct OtherBody : CountedBody {};

// A raw pointer becomes a holder only by name: adopt takes over the reference the
// caller has, share and tryShare take one of their own.
static_assert(!std::is_constructible_v<CountedPointer<Tracked>, Tracked*>);
static_assert(!std::is_convertible_v<Tracked*, CountedPointer<Tracked>>);
// Holds for a holder of the base type as well, so a derived pointer cannot slip in that way.
static_assert(!std::is_constructible_v<CountedPointer<CountedBody>, Tracked*>);

} // namespace

TEST(CountedPointer, ARawPointerIsSharedByNameAndADerivedHolderIsSharedByItsType)
{
    int alive = 0;
    {
        // The holder knows only the base type; the cast below is valid because the body was made
        // as a Tracked.
        const CountedPointer<CountedBody> held = makeCounted<Tracked>(&alive);
        Tracked* raw = static_cast<Tracked*>(held.get());
        {
            const auto shared = CountedPointer<Tracked>::share(raw);
            const auto tried = CountedPointer<Tracked>::tryShare(raw);
            EXPECT_EQ(held->count(), 3);
            const auto asTracked = dynamicShare<Tracked>(held);
            EXPECT_EQ(asTracked.get(), raw);
            EXPECT_EQ(held->count(), 4);
            // A cast to the wrong type gives an empty holder and takes no reference, so the count
            // stays at 4.
            EXPECT_FALSE(dynamicShare<OtherBody>(held));
            EXPECT_EQ(held->count(), 4);
        }
        // Each took its own reference and gave it back: the first holder's stays.
        EXPECT_EQ(held->count(), 1);
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
    EXPECT_FALSE(dynamicShare<Tracked>(CountedPointer<CountedBody>()));
}

TEST(SmartPointer, AddsAReferenceAndSurvivesAssigningItsOwnBody)
{
    int alive = 0;
    auto* body = new Tracked(&alive);
    {
        SmartPointer<Tracked> p(body);
        // One reference from the creation and one from the holder, which does not take over the
        // first.
        EXPECT_EQ(body->count(), 2);
        p = body;
        EXPECT_EQ(body->count(), 2);
        p = p;
        EXPECT_EQ(body->count(), 2);
        SmartPointer<Tracked> q;
        q = p;
        EXPECT_EQ(body->count(), 3);
        q = nullptr;
        EXPECT_EQ(body->count(), 2);
    }
    EXPECT_EQ(body->count(), 1);
    // The creation reference still belongs to the test and has to be released by hand.
    CountedBody::release(body);
    EXPECT_EQ(alive, 0);
}

TEST(CountedBody, ConcurrentReferencesBalance)
{
    int alive = 0;
    // Captured by value below, so each thread starts with a reference of its own. The main
    // thread's stays to the end, so the body is deleted here and the plain int needs no lock.
    auto shared = CountedPointer<Tracked>::adopt(new Tracked(&alive));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([shared] {
            for (int i = 0; i < 20000; ++i) {
                // Two references are gained and dropped in every round. A count that was not
                // atomic would drift and miss 1 at the end.
                CountedPointer<Tracked> copy = shared;
                SmartPointer<Tracked> other(copy);
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(shared->count(), 1);
    shared.reset();
    EXPECT_EQ(alive, 0);
}

namespace {

struct Target {
    int calls = 0;
    TWString joined;
    void noArgs() { ++calls; }
    int add(int a, int b)
    {
        ++calls;
        return a + b;
    }
    // Two parameters by reference and two by value, to show what a handle stores and what it only
    // refers to.
    bool four(const TWString& a, const TWString& b, TWString c, int d)
    {
        joined = a + b + c + std::to_string(d);
        return true;
    }
    void keep(CountedPointer<Tracked> p, bool)
    {
        // p is itself a holder, so the number seen here includes the argument's own reference.
        lastCount = p->count();
    }
    int lastCount = 0;
};

int g_globalCalls = 0;
void globalFunction()
{
    ++g_globalCalls;
}
void globalWithArg(bool flag)
{
    g_globalCalls += flag ? 10 : 1;
}

} // namespace

TEST(FuncHandle, InvokesBoundCalls)
{
    Target target;
    FuncHandleM<Target, void> m(&target, &Target::noArgs);
    m.invoke();
    m.invoke();
    EXPECT_EQ(target.calls, 2);

    FuncHandleMA2<Target, int, int, int> add(&target, &Target::add, 2, 40);
    EXPECT_EQ(add.invoke(), 42);

    TWString a = "a", b = "b";
    FuncHandleMA4<Target, bool, const TWString&, const TWString&, TWString, int> four(&target, &Target::four, a, b,
                                                                                       "c", 4);
    a = "A"; // bound by reference: the call sees the change
    EXPECT_TRUE(four.invoke());
    EXPECT_EQ(target.joined, "Abc4");

    g_globalCalls = 0;
    FuncHandleG<void> g(&globalFunction);
    FuncHandleGA1<void, bool> ga(&globalWithArg, true);
    g.invoke();
    ga.invoke();
    // One from the call without arguments and ten from the call with true.
    EXPECT_EQ(g_globalCalls, 11);

    std::unique_ptr<FuncHandle<int>> bound = bindMember(&target, &Target::add, 1, 2);
    EXPECT_EQ(bound->invoke(), 3);
    auto lambda = makeFuncHandle<int>([] { return 7; });
    // clone returns a raw pointer that the caller must delete.
    std::unique_ptr<FuncHandle<int>> copy(lambda->clone());
    EXPECT_EQ((*copy)(), 7);
}

TEST(FuncHandle, CloneHoldsItsOwnReference)
{
    int alive = 0;
    auto body = CountedPointer<Tracked>::adopt(new Tracked(&alive));
    Target target;
    // The handle stores a copy of the holder, hence the count of 2.
    auto* handle = new FuncHandleMA2<Target, void, CountedPointer<Tracked>, bool>(&target, &Target::keep, body, true);
    EXPECT_EQ(body->count(), 2);
    FuncHandle<void>* clone = handle->clone();
    EXPECT_EQ(body->count(), 3);
    clone->invoke();
    EXPECT_EQ(target.lastCount, 4); // the callee gets a reference of its own
    EXPECT_EQ(body->count(), 3);
    // Each handle gives back only its own reference, so the two can be deleted in either order.
    delete clone;
    EXPECT_EQ(body->count(), 2);
    delete handle;
    EXPECT_EQ(body->count(), 1);
    body.reset();
    EXPECT_EQ(alive, 0);
}

TEST(CountedBody, TryAddRefOnlyWhileAlive)
{
    struct Probe : CountedBody {
        explicit Probe(Probe** seen) : m_seen(seen) {}
        // What a registry lookup sees while the last release is under way.
        ~Probe() override { *m_seen = CountedBody::tryAddRef(this); }
        Probe** m_seen;
    };
    // Starts as a value that is not null, so the null found later proves that the destructor wrote
    // it. It is never followed as a pointer.
    Probe* seen = reinterpret_cast<Probe*>(1);
    auto* body = new Probe(&seen);
    // While the body is alive the call succeeds and adds a reference, so two releases follow.
    EXPECT_EQ(CountedBody::tryAddRef(body), body);
    EXPECT_EQ(body->count(), 2);
    CountedBody::release(body);
    CountedBody::release(body);
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(CountedBody::tryAddRef(static_cast<Probe*>(nullptr)), nullptr);
    EXPECT_FALSE(CountedPointer<Probe>::tryShare(nullptr));
}
