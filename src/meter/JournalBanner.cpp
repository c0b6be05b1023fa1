#include "meter/JournalBanner.h"

#include "dataview/RecordingJournalKeeper.h"
#include "dataview/ufrmDataView.h"
#include "forms/ufrmBusiness.h"

#include <QTimer>

#include <utility>

namespace {

constexpr const char *kBannerName = "lblJournalState";

} // namespace

TJournalBanner::TJournalBanner(TRecordingJournalKeeper *keeper, TfrmBusiness *window, BusyText busyText)
    : TMeterBanner(kBannerName, window), FKeeper(keeper), FWindow(window), FBusyText(std::move(busyText))
{
    hide();
    FResumedTimer = new QTimer(this);
    FResumedTimer->setSingleShot(true);
    FResumedTimer->setInterval(ResumedShownMs);
    connect(FResumedTimer, &QTimer::timeout, this, [this] {
        if (FState == State::Resumed)
            SetState(State::Quiet);
    });
    connect(keeper, &TRecordingJournalKeeper::JournalFailed, this, [this](const QString &reason) {
        FReason = reason;
        SetState(State::Failing);
    });
    connect(keeper, &TRecordingJournalKeeper::JournalResumed, this, [this] { SetState(State::Resumed); });
    // Cleared: nothing is left that the journal should hold (a save says JournalResumed).
    if (auto *view = qobject_cast<TfrmDataView *>(keeper->parent()))
        connect(view, &TfrmDataView::RecordsCleared, this, [this] {
            if (FKeeper && !FKeeper->Failing())
                SetState(State::Quiet);
        });
    if (keeper->Failing()) {
        FReason = keeper->FailureReason();
        SetState(State::Failing);
    }
}

void TJournalBanner::SetState(State state)
{
    FState = state;
    if (state == State::Resumed)
        FResumedTimer->start();
    else
        FResumedTimer->stop();
    Refresh();
}

void TJournalBanner::Refresh()
{
    if (FState == State::Quiet) {
        hide();
        return;
    }
    if (FState == State::Failing) {
        // Save is offered only while the window may save (not while it measures or downloads).
        QString text = FBusyText ? FBusyText() : QString();
        if (text.isEmpty())
            text = FWindow->GetLanguages(
                QStringLiteral("Message.JournalFailed"),
                QStringLiteral(
                    "The crash journal cannot be written (%s). Recording goes on, but the readings "
                    "are only in memory until it can be written again; it is tried again every few "
                    "seconds. Save the readings to keep them safe."));
        text.replace(QStringLiteral("%s"), FReason);
        ShowText(text, QColor(200, 0, 0), Qt::white);
    } else {
        ShowText(FWindow->GetLanguages(QStringLiteral("Message.JournalResumed"),
                                       QStringLiteral("The crash journal is written again: every reading "
                                                      "not saved yet is protected against a crash.")),
                 QColor(0, 128, 0), Qt::white);
    }
    show();
}

void WatchRecordingJournal(TfrmBusiness *window, TRecordingJournalKeeper *keeper,
                           TJournalBanner::BusyText busyText)
{
    if (!window || !keeper || RecordingJournalBanner(window))
        return;
    auto *banner = new TJournalBanner(keeper, window, std::move(busyText));
    if (auto *box = qobject_cast<QBoxLayout *>(window->layout()))
        box->insertWidget(0, banner);
}

TJournalBanner *RecordingJournalBanner(QWidget *window)
{
    return window
               ? window->findChild<TJournalBanner *>(QLatin1String(kBannerName), Qt::FindDirectChildrenOnly)
               : nullptr;
}
