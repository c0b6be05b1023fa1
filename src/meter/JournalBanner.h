#pragma once
#include "meter/MeterBanner.h"

#include <QPointer>
#include <QString>

#include <functional>

class QTimer;
class TfrmBusiness;
class TRecordingJournalKeeper;

// The band across the top of a window that records (live measurement, import) when its
// readings cannot be written to the crash journal: shown once per failure with the reason,
// while recording goes on in memory; when a retry has journalled every unsaved reading again
// it says so for a while (ResumedShownMs) and goes. A save that could journal what it left
// unsaved ends a failure the same way; clearing the readings ends it without a word. Its advice
// is what the user can do now: Save while the window may save, otherwise the window's own
// (stop measuring first, wait for the download), and it changes when that changes.
//
// GUI thread only. Created by WatchRecordingJournal.
class TJournalBanner : public TMeterBanner
{
    Q_OBJECT
public:
    static constexpr int ResumedShownMs = 30000;

    enum class State {
        Quiet,   // the journal works: no band
        Failing, // readings are kept in memory only (Reason())
        Resumed, // journalled again, said for a while
    };

    // busyText: the band's whole text (in the window's language, "%s" for the reason) while
    // the window cannot save, empty while it can.
    using BusyText = std::function<QString()>;
    TJournalBanner(TRecordingJournalKeeper *keeper, TfrmBusiness *window, BusyText busyText);

    State CurrentState() const { return FState; }
    QString Reason() const { return FReason; }
    // Re-reads the texts in the window's language and the advice for the window's state.
    void Refresh();

private:
    void SetState(State state);

    QPointer<TRecordingJournalKeeper> FKeeper;
    TfrmBusiness *FWindow = nullptr;
    BusyText FBusyText;
    State FState = State::Quiet;
    QString FReason;
    QTimer *FResumedTimer = nullptr;
};

// Gives window (whose layout is a box) the band for keeper's journal, on top of its layout.
void WatchRecordingJournal(TfrmBusiness *window, TRecordingJournalKeeper *keeper,
                           TJournalBanner::BusyText busyText);
// The window's band, if it was given one.
TJournalBanner *RecordingJournalBanner(QWidget *window);
