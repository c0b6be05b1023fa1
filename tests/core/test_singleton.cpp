/*
 * Tests TSingleton, a per-class shared instance with a use counter and a free action. With
 * faCounter the instance is destroyed on the last Free, with faFree on the first, and with faNone
 * it stays until ReleaseInstance or FreeSingletons. Probe records inits, finalisations, Destroy
 * bodies and real deletions into a static Trace for each template instantiation, so every test
 * uses its own Id and starts from zeros. Further tests cover the policy argument of GetInstance,
 * derived classes, the global singleton list, throwing hooks and concurrent creation.
 */
#include "core/uSingletonObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// What happened to the instances of one test class.
struct Trace
{
    int inits = 0;
    int finals = 0;
    // Destroy runs on every Free even when the instance stays, so bodies can exceed deletions.
    int bodies = 0;    // destructor bodies (every Free)
    int deletions = 0; // real C++ destruction
};

// A singleton class whose hooks record into a trace; Policy and Accepts are its
// class-level choices.
template <int Id, TFreeAction Policy = faCounter, bool Accepts = true>
class Probe : public TSingleton<Probe<Id, Policy, Accepts>>
{
public:
    // Class-level hooks: the default free action, and whether GetInstance honours its action
    // argument.
    static TFreeAction DefaultFreeAction() { return Policy; }
    static bool AcceptsFreeAction() { return Accepts; }
    static Trace trace;
    int state = 0;

protected:
    // Lets the singleton base reach the protected constructor and hooks.
    friend class ::TSingletonObject;
    Probe() = default;
    ~Probe() override { ++trace.deletions; }
    void InitSingleton() override { ++trace.inits; }
    void FinalizeSingleton() override { ++trace.finals; }
    void Destroy() override
    {
        ++trace.bodies;
        // Calls the base Destroy so its release logic still runs after counting.
        TSingletonObject::Destroy();
    }
};
template <int Id, TFreeAction Policy, bool Accepts> Trace Probe<Id, Policy, Accepts>::trace;

} // namespace

TEST(Singleton, CounterPolicyDestroysOnLastRelease)
{
    using P = Probe<1>;
    P *a = P::Create();
    P *b = P::Create();
    EXPECT_EQ(a, b);
    // The second Create returns the same pointer and raises the counter to 2, with a single init.
    EXPECT_EQ(a->Counter(), 2);
    EXPECT_EQ(a->FreeAction(), faCounter);
    EXPECT_EQ(P::trace.inits, 1);

    a->Free();
    ASSERT_TRUE(P::HasInstance());
    EXPECT_EQ(b->Counter(), 1);
    // The first Free runs the Destroy body but neither finalises nor deletes, since one user
    // remains.
    EXPECT_EQ(P::trace.bodies, 1);
    EXPECT_EQ(P::trace.finals, 0);

    b->Free();
    EXPECT_FALSE(P::HasInstance());
    EXPECT_EQ(P::trace.bodies, 2);
    EXPECT_EQ(P::trace.finals, 1);
    EXPECT_EQ(P::trace.deletions, 1);

    // A later construction starts afresh.
    P *c = P::Create();
    // After deletion Create builds a fresh instance: counter 1, second init.
    EXPECT_EQ(c->Counter(), 1);
    EXPECT_EQ(P::trace.inits, 2);
    c->Free();
    EXPECT_FALSE(P::HasInstance());
}

TEST(Singleton, FreePolicyDestroysAtOnce)
{
    using P = Probe<2>;
    // With no instance yet, GetInstance creates one that uses the given policy.
    P *a = P::GetInstance(faFree);
    EXPECT_EQ(a->Counter(), 1);
    EXPECT_EQ(a->FreeAction(), faFree);
    P::Create();
    EXPECT_EQ(a->Counter(), 2);
    a->Free();
    EXPECT_FALSE(P::HasInstance());
    EXPECT_EQ(P::trace.finals, 1);
    EXPECT_EQ(P::trace.deletions, 1);
}

TEST(Singleton, NonePolicyKeepsInstanceAndState)
{
    using P = Probe<3, faNone, false>;
    P *a = P::Create();
    a->state = 42;
    a->Free();
    EXPECT_EQ(P::trace.bodies, 1); // the destructor body runs on every release
    ASSERT_TRUE(P::HasInstance());
    EXPECT_EQ(P::trace.finals, 0);
    // The counter is 0 but the instance and its state stay for the next Create.
    EXPECT_EQ(a->Counter(), 0);

    P *b = P::Create();
    EXPECT_EQ(b, a);
    EXPECT_EQ(b->state, 42);
    EXPECT_EQ(b->Counter(), 1);
    EXPECT_EQ(P::trace.inits, 1);

    // Released below zero it still stays.
    b->Free();
    b->Free();
    EXPECT_TRUE(P::HasInstance());
    // The counter goes 1, 0, -1 and the instance remains.
    EXPECT_EQ(b->Counter(), -1);

    // ReleaseInstance removes it whatever the counter: one finalisation, one deletion.
    P::ReleaseInstance();
    EXPECT_FALSE(P::HasInstance());
    EXPECT_EQ(P::trace.finals, 1);
    EXPECT_EQ(P::trace.deletions, 1);
}

TEST(Singleton, GetInstancePolicyArgument)
{
    // A class that refuses the argument keeps its default policy.
    using Refuses = Probe<4, faNone, false>;
    // Accepts is false here, so the faFree argument is ignored.
    EXPECT_EQ(Refuses::GetInstance(faFree)->FreeAction(), faNone);
    Refuses::ReleaseInstance();

    // An existing instance is returned untouched: counter and policy unchanged.
    using P = Probe<5>;
    P *a = P::Create();
    P::Create();
    // An existing instance is returned without raising its counter or changing its policy.
    P *b = P::GetInstance(faFree);
    EXPECT_EQ(b, a);
    EXPECT_EQ(b->Counter(), 2);
    EXPECT_EQ(b->FreeAction(), faCounter);
    P::ReleaseInstance();
    EXPECT_FALSE(P::HasInstance());
}

namespace {
class TBaseThing : public TSingleton<TBaseThing>
{
public:
    static TFreeAction DefaultFreeAction() { return faNone; }
    int value = 0;

protected:
    friend class ::TSingletonObject;
    TBaseThing() = default;
};

// Inherits the parent's policy choice but has an instance of its own.
class TDerivedThing : public TSingleton<TDerivedThing, TBaseThing>
{
protected:
    friend class ::TSingletonObject;
    TDerivedThing() = default;
};
} // namespace

TEST(Singleton, DerivedClassHasItsOwnInstance)
{
    TBaseThing *base = TBaseThing::Create();
    TDerivedThing *derived = TDerivedThing::Create();
    EXPECT_NE(static_cast<TBaseThing *>(derived), base);
    // The policy comes from TBaseThing's DefaultFreeAction.
    EXPECT_EQ(derived->FreeAction(), faNone);
    EXPECT_EQ(base->Counter(), 1);
    EXPECT_EQ(derived->Counter(), 1);
    // Each class has its own entry in the singleton list.
    EXPECT_NE(TBaseThing::GetInstanceIndex(), TDerivedThing::GetInstanceIndex());

    // Releasing the derived instance through a base pointer finds the derived entry.
    static_cast<TBaseThing *>(derived)->Free();
    // The derived counter drops to 0 and, under faNone, the instance stays; the base counter is
    // untouched.
    EXPECT_EQ(derived->Counter(), 0);
    EXPECT_EQ(base->Counter(), 1);

    TDerivedThing::ReleaseInstance();
    EXPECT_FALSE(TDerivedThing::HasInstance());
    EXPECT_TRUE(TBaseThing::HasInstance());
    TBaseThing::ReleaseInstance();
    EXPECT_FALSE(TBaseThing::HasInstance());
}

TEST(Singleton, FreeSingletonsForcesLaterReleases)
{
    using Kept = Probe<6, faNone>;
    using Counted = Probe<7>;
    Kept::Create();
    Counted::Create();
    Counted::Create();
    const int before = TSingletonObjectList::Count();

    // Indices -1 and Count() are out of range and ignored.
    TSingletonObjectList::FreeSingleton(-1);
    TSingletonObjectList::FreeSingleton(before);
    EXPECT_EQ(TSingletonObjectList::Count(), before);
    EXPECT_FALSE(TSingletonObjectList::ForceFree());

    // Releases every instance whatever its policy and sets the force-free flag.
    TSingletonObjectList::FreeSingletons();
    EXPECT_EQ(TSingletonObjectList::Count(), 0);
    EXPECT_EQ(Kept::trace.finals, 1);
    EXPECT_EQ(Counted::trace.finals, 1);
    EXPECT_TRUE(TSingletonObjectList::ForceFree());

    // The flag stays set: even a faNone instance now goes on its first release.
    Kept *k = Kept::Create();
    EXPECT_EQ(Kept::trace.inits, 2);
    k->Free();
    EXPECT_FALSE(Kept::HasInstance());
    EXPECT_EQ(Kept::trace.finals, 2);

    // Clears the global flag so later tests get normal policies.
    TSingletonObjectList::SetForceFree(false);
}

namespace {
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

class TFailingInit : public TSingleton<TFailingInit>
{
public:
    static bool fail;

protected:
    friend class ::TSingletonObject;
    TFailingInit() = default;
    void InitSingleton() override
    {
        if (fail)
            throw Failure("init");
    }
};
// Starts true, so the first Create throws.
bool TFailingInit::fail = true;

class TFailingBody : public TSingleton<TFailingBody>
{
public:
    static TFreeAction DefaultFreeAction() { return faNone; }
    static int finals;

protected:
    friend class ::TSingletonObject;
    TFailingBody() = default;
    void FinalizeSingleton() override { ++finals; }
    void Destroy() override { throw Failure("body"); }
};
int TFailingBody::finals = 0;
} // namespace

TEST(Singleton, Failures)
{
    // A failing InitSingleton propagates and registers nothing; the lock is left.
    EXPECT_THROW(TFailingInit::Create(), Failure);
    EXPECT_FALSE(TFailingInit::HasInstance());
    TFailingInit::fail = false;
    // Creating from another thread after the failure succeeds, showing that the failed Create left
    // no creation lock held.
    std::thread other([] { TFailingInit::Create(); });
    other.join();
    EXPECT_TRUE(TFailingInit::HasInstance());
    TFailingInit::ReleaseInstance();

    // A throwing destructor body: Free passes it on, FreeSingleton swallows it and still
    // finalises, unregisters and restores the flag.
    TFailingBody *b = TFailingBody::Create();
    // Free passes on the throw, and the instance stays registered.
    EXPECT_THROW(b->Free(), Failure);
    EXPECT_TRUE(TFailingBody::HasInstance());
    TFailingBody::ReleaseInstance();
    EXPECT_FALSE(TFailingBody::HasInstance());
    // Finalisation ran exactly once, and the force-free flag is back to false.
    EXPECT_EQ(TFailingBody::finals, 1);
    EXPECT_FALSE(TSingletonObjectList::ForceFree());
}

TEST(Singleton, ConcurrentConstructionYieldsOneInstance)
{
    using P = Probe<8>;
    constexpr int kThreads = 8;
    std::vector<P *> seen(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Spins until go is set, so all threads call Create as close together as possible.
            while (!go.load()) {
            }
            seen[i] = P::Create();
        });
    go.store(true);
    for (auto &t : threads)
        t.join();
    for (P *p : seen)
        EXPECT_EQ(p, seen[0]);
    // Each of the 8 Create calls counts once, and only one init runs.
    EXPECT_EQ(seen[0]->Counter(), kThreads);
    EXPECT_EQ(P::trace.inits, 1);
    P::ReleaseInstance();
}
