#pragma once
// Waiting in tests for what happened, never for a span of time: on a loaded machine a
// fixed wait ends before the events it was meant to cover have run.
//
// waitForTimerTicks(interval, n) stands for "n turns of a timer of this interval": it runs
// the event loop until a timer of that interval, started now, has fired n times. Qt fires
// due timers in the order they fall due, so every timer of the same (or a shorter)
// interval that was running before has had at least n - 1 turns of its own by then, however
// late all of them are. Use it to show that something does NOT happen on a product's
// timer (no reading while the meter is away, no poll from a destroyed window).
//
// runPendingEvents() delivers what is already queued (the window system's geometry and expose
// events of a show or resize, the layouts they request, queued calls), and what that posts in
// turn, until nothing is left: after it, a widget tree reads as laid out, on any machine.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTest>
#include <QTimer>

// False only when the timer did not fire n times within a generous bound (a hung loop).
inline bool waitForTimerTicks(int intervalMs, int ticks)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    int fired = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
    timer.start(intervalMs);
    return QTest::qWaitFor([&] { return fired >= ticks; }, 60000 + intervalMs * ticks * 10);
}

// Bounded, so that a timer of 0 ms somewhere cannot keep it going forever.
inline void runPendingEvents()
{
    QCoreApplication::sendPostedEvents();
    for (int turn = 0; turn < 10000; ++turn)
        if (!QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents))
            return;
}
