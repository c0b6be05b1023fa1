#include "meter/uMeterDataView.h"

#include "dataview/RecordingJournalKeeper.h"
#include "dataview/ufrmDataView.h"
#include "forms/uPublic.h"
#include "meter/JournalBanner.h"

#include <QAction>
#include <QBoxLayout>
#include <QPushButton>
#include <QTimer>

namespace {

// How often the commands are refreshed when nothing else triggers it.
constexpr int kUpdateIntervalMs = 200;

} // namespace

void TfrmMeterDataView::BuildMeterFrame(QWidget *between)
{
    FactSave = new QAction(QStringLiteral("Save"), this);
    FactSave->setObjectName(QStringLiteral("actSave"));
    FactClear = new QAction(QStringLiteral("Clear"), this);
    FactClear->setObjectName(QStringLiteral("actClear"));
    connect(FactSave, &QAction::triggered, this, [this] {
        if (FDataView)
            FDataView->SaveData();
        ActionList1Update();
    });
    connect(FactClear, &QAction::triggered, this, [this] {
        if (FDataView)
            FDataView->ClearDataAsked();
        ActionList1Update();
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    FpnlClient = new QWidget(this);
    FpnlClient->setObjectName(QStringLiteral("pnlClient"));
    auto *clientLayout = new QVBoxLayout(FpnlClient);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FpnlClient, 1);
    if (between)
        layout->addWidget(between, 1);

    FpnlBottom = new QWidget(this);
    FpnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    FpnlBottom->setFixedHeight(38);
    layout->addWidget(FpnlBottom);

    FUpdateTimer = new QTimer(this);
    FUpdateTimer->setInterval(kUpdateIntervalMs);
    connect(FUpdateTimer, &QTimer::timeout, this, [this] { ActionList1Update(); });
    FUpdateTimer->start();
}

QPushButton *TfrmMeterDataView::AddButton(const char *name, QAction *action, int x, int width)
{
    auto *button = new QPushButton(FpnlBottom);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(x, 7, width, 25);
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
    auto sync = [button, action] {
        button->setText(action->text());
        button->setToolTip(action->toolTip());
        button->setEnabled(action->isEnabled());
        button->setVisible(action->isVisible());
    };
    connect(action, &QAction::changed, button, sync);
    sync();
    return button;
}

TfrmDataView *TfrmMeterDataView::DataView()
{
    if (!FDataView) {
        FDataView = TfrmBase::New<TfrmDataView>(this, FpnlClient);
        if (FDataView->parentWidget() == FpnlClient && FpnlClient->layout()->indexOf(FDataView) < 0)
            FpnlClient->layout()->addWidget(FDataView);
        if (!FDataViewFooter)
            FDataView->SetFooterVisible(false);
        FDataView->SetShowFileCount(false);
    }
    return FDataView;
}

DataViewFeed *TfrmMeterDataView::Feed()
{
    return DataView();
}

TfrmDataView *TfrmMeterDataView::ExistingDataView() const
{
    return FDataView;
}

TRecordingJournalKeeper *TfrmMeterDataView::Journal()
{
    if (!FJournal)
        if (TfrmDataView *view = ExistingDataView()) {
            FJournal = new TRecordingJournalKeeper(view);
            // A journal that cannot be written is told in this window, which records.
            WatchRecordingJournal(this, FJournal,
                                  [this] { return Busy() ? JournalFailedWhileBusyText() : QString(); });
        }
    return FJournal;
}

void TfrmMeterDataView::ActionList1Update()
{
    if (!FactSave)
        return; // not built yet
    const bool canEdit = FDataView && !Busy() && !IsEmpty();
    FactClear->setEnabled(canEdit);
    FactSave->setEnabled(canEdit);
    // The journal band's advice follows whether Save can be used now.
    if (TJournalBanner *banner = RecordingJournalBanner(this);
        banner && banner->CurrentState() == TJournalBanner::State::Failing)
        banner->Refresh();
}

bool TfrmMeterDataView::GetBusy()
{
    return TfrmBaseDataView::GetBusy() || MeterBusy() || (FDataView && FDataView->Busy());
}

bool TfrmMeterDataView::CheckBusy()
{
    if (!Busy())
        return false;
    if (MeterBusy())
        TPublicHelper::MessageBox(MeterBusyMessage(), MB_ICONWARNING);
    else if (FDataView)
        FDataView->CheckBusy();
    return true;
}

bool TfrmMeterDataView::GetIsEmpty()
{
    TfrmBaseDataView *view = ExistingDataView();
    return view ? view->IsEmpty() : TfrmBaseDataView::GetIsEmpty();
}

QString TfrmMeterDataView::SaveData()
{
    QString result = TfrmBaseDataView::SaveData();
    if (TfrmBaseDataView *view = ExistingDataView())
        result = view->SaveData();
    return result;
}

QString TfrmMeterDataView::ExportData()
{
    QString result = TfrmBaseDataView::ExportData();
    if (TfrmBaseDataView *view = ExistingDataView())
        result = view->ExportData();
    return result;
}

void TfrmMeterDataView::ClearData()
{
    TfrmBaseDataView::ClearData();
    if (TfrmBaseDataView *view = ExistingDataView())
        view->ClearData();
    DataCleared();
}

void TfrmMeterDataView::PrintData()
{
    TfrmBaseDataView::PrintData();
    if (TfrmBaseDataView *view = ExistingDataView())
        view->PrintData();
}

bool TfrmMeterDataView::HasUnsavedReadings()
{
    TfrmBaseDataView *view = ExistingDataView();
    return view && view->HasUnsavedReadings();
}

bool TfrmMeterDataView::SaveOrDiscardReadings(const QString &Text, TDiscard When)
{
    TfrmBaseDataView *view = ExistingDataView();
    return view ? view->SaveOrDiscardReadings(Text, When)
                : TfrmBaseDataView::SaveOrDiscardReadings(Text, When);
}

void TfrmMeterDataView::LanguageApplied()
{
    TfrmBaseDataView::LanguageApplied();
    if (TJournalBanner *banner = RecordingJournalBanner(this))
        banner->Refresh();
}
