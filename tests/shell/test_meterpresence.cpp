// The status panel's meter presence: "a meter is present now", as the windows see it, through
// plugs and unplugs of two meters, a foreign device and a meter this user may not open.
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "shell/MeterPresenceWatcher.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

TEST(MeterPresence, SequenceWithTwoMeters)
{
    THidDeviceAccess::ReleaseInstance();
    SimulatedMeter *sim = nullptr;
    SetHidBackendFactory([&sim] {
        auto backend = std::make_unique<SimulatedMeter>();
        sim = backend.get();
        return std::unique_ptr<HidBackend>(std::move(backend));
    });
    THidDeviceAccess *link = THidDeviceAccess::Create();
    ASSERT_NE(sim, nullptr);
    const QString first = sim->plugMeter(); // plugged in before the watcher exists
    MeterPresenceWatcher watcher(link);
    QSignalSpy changes(&watcher, &MeterPresenceWatcher::presenceChanged);
    EXPECT_EQ(watcher.Presence(), TMeterPresence::Absent) << "the first scan runs from the event loop";
    QCoreApplication::processEvents();

    constexpr TMeterPresence Absent = TMeterPresence::Absent, Present = TMeterPresence::Connected,
                             NoAccess = TMeterPresence::NoAccess;
    QString second, denied;
    struct Step
    {
        const char *name;
        std::function<void()> act;
        TMeterPresence expected;
    } steps[] = {
        {"first meter, found by the first scan", [] {}, Present},
        {"a keyboard comes", [&] { sim->plugKeyboard(); }, Present},
        {"second meter plugged in", [&] { second = sim->plugMeter(); }, Present},
        {"first meter removed: the second is still there", [&] { sim->unplug(first); }, Present},
        {"second meter removed too", [&] { sim->unplug(second); }, Absent},
        {"a meter this user may not open",
         [&] {
             sim->setAccessDenied(sim->nextPath(), true);
             denied = sim->plugMeter();
         },
         NoAccess},
        {"an accessible meter beside it", [&] { second = sim->plugMeter(); }, Present},
        {"the accessible one removed", [&] { sim->unplug(second); }, NoAccess},
        {"the other one removed", [&] { sim->unplug(denied); }, Absent},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        QCoreApplication::processEvents();
        EXPECT_EQ(watcher.Presence(), step.expected);
        EXPECT_EQ(watcher.HasDevice(), step.expected == Present);
        EXPECT_EQ(watcher.Presence(), link->MeterPresence()) << "the status says what the windows find";
    }
    // Told only on change: Present, Absent, NoAccess, Present, NoAccess, Absent.
    EXPECT_EQ(changes.size(), 6);

    link->Free();
    THidDeviceAccess::ReleaseInstance();
    SetHidBackendFactory(nullptr);
}

} // namespace
