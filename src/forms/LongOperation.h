#pragma once
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <utility>

// One long operation of a window on the GUI thread (opening, saving, exporting, printing,
// parsing a download). For its whole life the object holds:
// - the window's busy flag set (CheckBusy refuses the user's other operations meanwhile);
// - the part given disabled (the window, or the embedded view an owner feeds), so the clicks
//   the event pumps let through cannot reach its commands; none for an operation that shows
//   a modal dialog of its own (a disabled parent would disable the dialog too);
// - the progress bar shown, once a total is known (Start);
// and it pumps the event loop at most every kPumpIntervalMs (Progress, Pump), so the window
// repaints and a close can come in.
//
// The window may be destroyed inside one of those pumps (the shell deletes module forms
// outright). Alive() then turns false, and Progress and Pump return false: the operation must
// stop at once and touch nothing of the window again. The destructor gives everything back on
// every way out (return, early return, exception): flag cleared (a flag set beforehand to mark
// the operation as pending is cleared too), part enabled as it was, bar hidden; for a window
// destroyed meanwhile it touches nothing.
//
// Run(body) keeps exceptions from leaving the window operation: a std::bad_alloc or other
// exception thrown by body ends it, Threw() turns true and What() holds the reason. The caller
// reports the operation's own failure message and puts the window's data back as it was.
//
// The busy flag and the progress bar must belong to the window (members or children), so that
// they live exactly as long as the guard says. GUI thread only; operations of different flags
// may nest.
class LongOperation
{
public:
    // Events are pumped at most this often.
    static constexpr qint64 kPumpIntervalMs = 50;

    LongOperation(QWidget *window, bool &busy, QProgressBar *progress, QWidget *disabled);
    ~LongOperation();
    LongOperation(const LongOperation &) = delete;
    LongOperation &operator=(const LongOperation &) = delete;

    // The window still exists.
    bool Alive() const { return !m_window.isNull(); }

    // Shows the progress bar from 0 to total (any size: it is scaled to the bar's int range).
    void Start(std::uint64_t total);
    // Reports done of the total given to Start. The bar and the event loop are refreshed on the
    // first call and then at most every kPumpIntervalMs (always with force). Returns Alive().
    bool Progress(std::uint64_t done, bool force = false);
    // True when a refresh is due (first call, or the interval has passed since the last pump).
    bool Due() const;
    // Pumps the event loop now. Returns Alive().
    bool Pump();

    // Gives everything back now (as the destructor would), so that a failure can be reported
    // on an enabled window; later calls and the destructor then do nothing.
    void Finish();

    // Runs body, catching what it throws (see above). True when it ended normally.
    bool Run(const std::function<void()> &body) noexcept;
    bool Threw() const { return m_threw; }
    const QString &What() const { return m_what; }

    // Test seam: called at every pump with the operation's window, before the events run
    // (tests throw from it to take an operation out by an exception at a real pump point).
    using PumpHook = std::function<void(QWidget *window)>;
    static PumpHook SetPumpHook(PumpHook hook); // returns the replaced hook

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_disabled;
    QPointer<QProgressBar> m_progress;
    bool *m_busy;
    bool m_wasEnabled; // the part was not disabled itself (a disabled ancestor does not count)
    bool m_finished = false;
    bool m_threw = false;
    QString m_what;
    std::uint64_t m_total = 0;
    QElapsedTimer m_sincePump; // invalid until the first pump
};
