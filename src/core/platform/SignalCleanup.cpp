#include "core/platform/SignalCleanup.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace platform {

namespace {

enum SlotState : int { Free = 0, Claimed = 1, Held = 2 };

struct Slot
{
    std::atomic<int> state{Free};
    char path[kMaxTemporaryPath];
};

std::array<Slot, kMaxTemporaries> g_slots;

void removeRegistered(int signalNumber)
{
    for (Slot &slot : g_slots) {
        if (slot.state.load(std::memory_order_acquire) == Held) {
#if defined(_WIN32)
            ::_unlink(slot.path);
#else
            ::unlink(slot.path);
#endif
        }
    }
    // The default action now ends the process, with the status a shell expects of this signal.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void installOnce(int signalNumber)
{
#if defined(_WIN32)
    const auto previous = std::signal(signalNumber, removeRegistered);
    if (previous != SIG_DFL && previous != SIG_ERR)
        std::signal(signalNumber, previous); // the program handles it itself
#else
    struct sigaction current;
    if (::sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO))
        return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeRegistered;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
#endif
}

void installHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        installOnce(SIGTERM);
        installOnce(SIGINT);
#if defined(SIGHUP)
        installOnce(SIGHUP);
#endif
    });
}

} // namespace

int registerTemporary(const std::string &Path)
{
    if (Path.size() >= kMaxTemporaryPath)
        return -1;
    installHandlers();
    for (std::size_t i = 0; i < g_slots.size(); ++i) {
        Slot &slot = g_slots[i];
        int expected = Free;
        if (!slot.state.compare_exchange_strong(expected, Claimed, std::memory_order_acq_rel))
            continue;
        std::memcpy(slot.path, Path.c_str(), Path.size() + 1);
        slot.state.store(Held, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void unregisterTemporary(int Slot)
{
    if (Slot < 0 || static_cast<std::size_t>(Slot) >= g_slots.size())
        return;
    g_slots[static_cast<std::size_t>(Slot)].state.store(Free, std::memory_order_release);
}

} // namespace platform
