#pragma once
// Process-wide objects with one live instance per class.
//
// Code that needs such an object "constructs" it and releases it when done:
//
//     TOption *opt = TOption::Create();   // the one shared instance, Counter() + 1
//     ...
//     opt->Free();                        // destructor body, then the free policy decides
//
// Construction hands back the registered instance of the exact (most-derived) class, so a
// class derived from a singleton class has an instance of its own. Release runs the
// class's destructor body every time and then, by the instance's free policy, destroys the
// object or leaves it alive and registered:
//
//   faCounter  destroy when the counter has dropped to 0 or below
//   faFree     destroy at once, whatever the counter
//   faNone     never destroy on release
//
// Writing a descendant
// --------------------
// Derive through TSingleton<Self, Base> (Base defaults to TSingletonObject; pass the parent
// singleton class to derive from another singleton). The mixin gives Self the class-level
// operations Create, GetInstance, HasInstance, ReleaseInstance and GetInstanceIndex.
//
//     class TOption : public TSingleton<TOption>
//     {
//     public:
//         static TFreeAction DefaultFreeAction() { return faNone; }  // hides the base's
//         static bool AcceptsFreeAction() { return false; }           // hides the base's
//     protected:
//         friend class ::TSingletonObject;     // only the registry may allocate ("::" matters
//                                              // inside a namespace)
//         TOption() = default;                 // allocation only: fields zero / defaulted
//         void InitSingleton() override;       // one-time set-up, runs once per instance
//         void FinalizeSingleton() override;   // one-time clean-up before real destruction
//         void Destroy() override;             // the destructor body: runs on EVERY Free,
//                                              // must call the inherited Destroy() last
//     };
//
// - DefaultFreeAction / AcceptsFreeAction are static and found by name lookup through the
//   class passed to Create<T>, so a class inherits its parent's choice unless it declares
//   its own.
// - The C++ constructor runs only when an instance is really allocated; the destructor
//   body that the platform runs on every release is Destroy(). The C++ destructor runs once,
//   when the policy really destroys the object (after FinalizeSingleton).
// - An exception thrown by InitSingleton propagates out of Create; the instance is deleted
//   and not registered. Exceptions thrown while FreeSingleton destroys an instance are
//   swallowed.
//
// Threading: find-or-create and every registry access are serialised by one recursive lock,
// so two threads constructing the same class get one instance. Hooks and Destroy() run on the
// caller's thread; only InitSingleton runs under the lock. The program uses its singletons from
// the GUI thread.
//
// At process end registered instances are deliberately not destroyed (their FinalizeSingleton
// does not run); the registry itself is never torn down so late releases stay safe.

#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>

enum TFreeAction : std::uint8_t { faCounter = 0, faFree = 1, faNone = 2 };

class TSingletonObject;

// The registry of live instances, keyed by the instance's own class and kept sorted by
// class name. Indexes shift whenever an entry is added or removed: use one immediately.
class TSingletonObjectList
{
public:
    // Index of Clazz in the registry, or -1.
    static int GetInstanceIndex(const std::type_info &Clazz);
    template <class T> static int GetInstanceIndex() { return GetInstanceIndex(typeid(T)); }

    // Destroys the instance at Index under the force-free flag (destructor body, finalise,
    // delete, unregister); exceptions from the destructor body or hooks are discarded. An
    // Index outside the registry does nothing.
    static void FreeSingleton(int Index);
    // Sets the force-free flag and leaves it set, then destroys every registered instance.
    static void FreeSingletons();

    static int Count();
    // The registered instance at Index, or nullptr.
    static TSingletonObject *Instance(int Index);
    // Readable class name of the entry at Index (empty when out of range).
    static std::string ClassName(int Index);

    // The force-free flag: while set, every release destroys at once. FreeSingletons leaves
    // it set; tests and tools may restore it.
    static bool ForceFree();
    static void SetForceFree(bool Value);

private:
    friend class TSingletonObject;
    static std::recursive_mutex &Lock();
};

class TSingletonObject
{
public:
    TSingletonObject(const TSingletonObject &) = delete;
    TSingletonObject &operator=(const TSingletonObject &) = delete;

    // TX.Create: the registered instance of T, allocated and initialised (InitSingleton, free
    // policy T::DefaultFreeAction()) on first use; the counter is incremented every time.
    template <class T> static T *Create();

    // The registered instance of T without touching its counter; when none exists it is
    // created (Counter 1) and, if T::AcceptsFreeAction(), given AFreeAction as its policy.
    template <class T> static T *GetInstance(TFreeAction AFreeAction);

    template <class T> static bool HasInstance() { return TSingletonObjectList::GetInstanceIndex<T>() != -1; }

    // Destroys T's registered instance whatever its policy and counter (if there is one).
    template <class T> static void ReleaseInstance()
    {
        TSingletonObjectList::FreeSingleton(TSingletonObjectList::GetInstanceIndex<T>());
    }

    // Class-level policy hooks; descendants hide them with their own static functions.
    static TFreeAction DefaultFreeAction() { return faCounter; }
    static bool AcceptsFreeAction() { return true; }

    // Releases one reference: runs Destroy() (the destructor body), then decrements the
    // counter and applies the free policy. The pointer must not be used afterwards unless
    // the caller knows the policy keeps the object (faNone).
    void Free();

    // Read under the registry lock, so another thread may create or release meanwhile.
    TFreeAction FreeAction() const;
    std::int32_t Counter() const;

protected:
    TSingletonObject() = default;
    virtual ~TSingletonObject() = default;

    virtual void InitSingleton() {}
    virtual void FinalizeSingleton() {}
    // The destructor body, run on every Free. Overrides call the inherited Destroy().
    virtual void Destroy() {}

private:
    friend class TSingletonObjectList;

    using Factory = TSingletonObject *(*)();
    // Plain allocation; a descendant befriends TSingletonObject so that only this can call
    // its constructor.
    template <class T> static TSingletonObject *Allocate() { return new T(); }
    // Find-or-create under the lock; returns the registered instance. Under the same lock the
    // counter is incremented (Reference: always; GetInstance: only for a new instance, which
    // then gets Policy when Policy is given). Rethrows what InitSingleton throws, with
    // nothing registered.
    enum class Reference { Always, WhenCreated };
    static TSingletonObject *NewInstance(const std::type_info &Clazz, Factory Make, TFreeAction Default,
                                         Reference Count, const TFreeAction *Policy);
    // The deallocation step of a release.
    void FreeInstance();
    static void Unregister(TSingletonObject *Instance);

    // Both change only under the registry lock.
    TFreeAction FFreeAction = faCounter;
    std::int32_t FCounter = 0;
};

template <class T> T *TSingletonObject::Create()
{
    static_assert(std::is_base_of_v<TSingletonObject, T>, "T must derive from TSingletonObject");
    return static_cast<T *>(
        NewInstance(typeid(T), &Allocate<T>, T::DefaultFreeAction(), Reference::Always, nullptr));
}

template <class T> T *TSingletonObject::GetInstance(TFreeAction AFreeAction)
{
    static_assert(std::is_base_of_v<TSingletonObject, T>, "T must derive from TSingletonObject");
    return static_cast<T *>(NewInstance(typeid(T), &Allocate<T>, T::DefaultFreeAction(),
                                        Reference::WhenCreated,
                                        T::AcceptsFreeAction() ? &AFreeAction : nullptr));
}

// Mixin that gives a descendant its class-level operations: TOption::Create(),
// TOption::HasInstance(), ... Base is TSingletonObject or another singleton class.
template <class Self, class Base = TSingletonObject> class TSingleton : public Base
{
public:
    static Self *Create() { return TSingletonObject::Create<Self>(); }
    static Self *GetInstance(TFreeAction AFreeAction)
    {
        return TSingletonObject::GetInstance<Self>(AFreeAction);
    }
    static bool HasInstance() { return TSingletonObject::HasInstance<Self>(); }
    static void ReleaseInstance() { TSingletonObject::ReleaseInstance<Self>(); }
    static int GetInstanceIndex() { return TSingletonObjectList::GetInstanceIndex<Self>(); }

protected:
    TSingleton() = default;
};
