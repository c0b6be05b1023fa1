#include "core/uSingletonObject.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace {

struct Entry
{
    std::string sortKey; // readable class name in lower case, then the exact type name
    const std::type_info *type;
    TSingletonObject *instance;
};

struct Registry
{
    std::recursive_mutex lock;
    std::vector<Entry> entries; // sorted by sortKey
    std::atomic<bool> forceFree{false};
};

// Created on first use and never destroyed: instances still registered at process end are
// left alone, and a release from a late static destructor still finds a live registry.
Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

std::string readableName(const std::type_info &type)
{
#if defined(__GNUG__)
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                 std::free);
    if (status == 0 && name)
        return name.get();
#endif
    return type.name();
}

std::string sortKeyOf(const std::type_info &type)
{
    std::string key = readableName(type);
    for (char &c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // Class names differing only in letter case are different C++ classes: the exact
    // (mangled) name keeps them apart.
    key += '\0';
    key += type.name();
    return key;
}

// Caller holds the lock.
int indexOf(const std::type_info &type)
{
    const auto &entries = registry().entries;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (*entries[i].type == type)
            return static_cast<int>(i);
    return -1;
}

} // namespace

std::recursive_mutex &TSingletonObjectList::Lock()
{
    return registry().lock;
}

int TSingletonObjectList::GetInstanceIndex(const std::type_info &Clazz)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return indexOf(Clazz);
}

int TSingletonObjectList::Count()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return static_cast<int>(registry().entries.size());
}

TSingletonObject *TSingletonObjectList::Instance(int Index)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    const auto &entries = registry().entries;
    if (Index < 0 || Index >= static_cast<int>(entries.size()))
        return nullptr;
    return entries[static_cast<std::size_t>(Index)].instance;
}

std::string TSingletonObjectList::ClassName(int Index)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    const auto &entries = registry().entries;
    if (Index < 0 || Index >= static_cast<int>(entries.size()))
        return std::string();
    return readableName(*entries[static_cast<std::size_t>(Index)].type);
}

bool TSingletonObjectList::ForceFree()
{
    return registry().forceFree.load();
}

void TSingletonObjectList::SetForceFree(bool Value)
{
    registry().forceFree.store(Value);
}

void TSingletonObjectList::FreeSingleton(int Index)
{
    TSingletonObject *obj = Instance(Index);
    if (!obj)
        return; // Index outside the registry
    const bool saved = registry().forceFree.exchange(true);
    // The deallocation step runs even when the destructor body throws, so the entry never
    // outlives a half-destroyed object.
    try {
        obj->Destroy();
    } catch (...) {
    }
    try {
        obj->FreeInstance();
    } catch (...) {
    }
    registry().forceFree.store(saved);
}

void TSingletonObjectList::FreeSingletons()
{
    registry().forceFree.store(true);
    for (int i = Count() - 1; i >= 0; --i)
        FreeSingleton(i);
}

TSingletonObject *TSingletonObject::NewInstance(const std::type_info &Clazz, Factory Make,
                                                TFreeAction Default, Reference Count,
                                                const TFreeAction *Policy)
{
    std::lock_guard<std::recursive_mutex> guard(TSingletonObjectList::Lock());
    const int index = indexOf(Clazz);
    if (index >= 0) {
        TSingletonObject *existing = registry().entries[static_cast<std::size_t>(index)].instance;
        if (Count == Reference::Always)
            ++existing->FCounter;
        return existing;
    }

    TSingletonObject *obj = Make();
    try {
        obj->InitSingleton();
    } catch (...) {
        delete obj;
        throw;
    }
    obj->FFreeAction = Policy ? *Policy : Default;
    obj->FCounter = 1;
    Entry entry{sortKeyOf(Clazz), &Clazz, obj};
    auto &entries = registry().entries;
    auto pos = std::lower_bound(entries.begin(), entries.end(), entry.sortKey,
                                [](const Entry &e, const std::string &key) { return e.sortKey < key; });
    entries.insert(pos, std::move(entry));
    return obj;
}

void TSingletonObject::Unregister(TSingletonObject *Instance)
{
    std::lock_guard<std::recursive_mutex> guard(TSingletonObjectList::Lock());
    auto &entries = registry().entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [Instance](const Entry &e) { return e.instance == Instance; }),
                  entries.end());
}

TFreeAction TSingletonObject::FreeAction() const
{
    std::lock_guard<std::recursive_mutex> guard(TSingletonObjectList::Lock());
    return FFreeAction;
}

std::int32_t TSingletonObject::Counter() const
{
    std::lock_guard<std::recursive_mutex> guard(TSingletonObjectList::Lock());
    return FCounter;
}

void TSingletonObject::Free()
{
    Destroy();
    FreeInstance();
}

void TSingletonObject::FreeInstance()
{
    bool destroy = false;
    {
        std::lock_guard<std::recursive_mutex> guard(TSingletonObjectList::Lock());
        const int index = indexOf(typeid(*this));
        // Only this very object's entry counts; a stale pointer of an earlier instance of the
        // class must not touch the new one.
        const bool registered =
            index >= 0 && registry().entries[static_cast<std::size_t>(index)].instance == this;
        if (registry().forceFree.load()) {
            destroy = true;
        } else {
            if (registered)
                --FCounter;
            switch (FFreeAction) {
            case faCounter:
                destroy = registered && FCounter <= 0;
                break;
            case faFree:
                destroy = true;
                break;
            case faNone:
                break;
            }
        }
        if (destroy && registered)
            Unregister(this);
    }
    if (!destroy)
        return;
    // The entry is gone before the object is: no other thread can be handed a dying instance.
    try {
        FinalizeSingleton();
    } catch (...) {
        delete this;
        throw;
    }
    delete this;
}
