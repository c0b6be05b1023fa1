#include "meter/ufrmRealTimeMeasure.h"

#include "core/MeterProtocol.h"
#include "dataview/DataViewFeed.h"
#include "dataview/LEDFontNum.h"
#include "dataview/RecordingJournalKeeper.h"
#include "dataview/ufrmDataView.h"
#include "forms/uPublic.h"
#include "meter/AlarmSound.h"
#include "meter/LiveDisplay.h"
#include "meter/LocalMeterBanner.h"
#include "meter/MeterAvailability.h"
#include "meter/RemoteMeterBanner.h"
#include "settings/uIniResource.h"
#include "settings/uLanguageHelper.h"
#include "settings/uOption.h"
#include "sources/MeterLevelPoller.h"

#include <QAction>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QtMath>

#include <exception>
#include <new>
#include <span>

namespace {

const QColor clGreen(0, 128, 0);
const QColor clYellow(255, 255, 0);
const QColor clRed(255, 0, 0);
const QColor clBlue(0, 0, 255);

// Design sizes of the LED panel; controls anchored right keep their distance to its right edge.
constexpr int kLEDPanelHeight = 151;
constexpr int kLEDPanelMinWidth = 265;
constexpr int kLevelTop = 50;
constexpr int kOverRightMargin = 8;
constexpr int kWeightRightMargin = 11;
constexpr int kUnitRightMargin = 10;
constexpr int kFullScreenIconRightMargin = 12;
constexpr int kFullScreenIconTop = 47;
constexpr int kSmallLEDTop = 16;
// Space between the speed captions and the top of the gauge arc.
constexpr int kArcCaptionGap = 3;
// Horizontal padding inside the red UNDER and OVER boxes.
constexpr int kBoxPadding = 2;

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, const QColor &fg,
                  const QColor &bg = QColor())
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, fg);
    if (bg.isValid()) {
        pal.setColor(QPalette::Window, bg);
        l->setAutoFillBackground(true);
        l->setContentsMargins(kBoxPadding, 0, kBoxPadding, 0);
    }
    l->setPalette(pal);
    l->adjustSize();
    return l;
}

TLEDFontNum *makeLED(QWidget *parent, const char *name, int x, int y)
{
    auto *led = new TLEDFontNum(parent);
    led->setObjectName(QLatin1String(name));
    led->SetBGColor(clGreen);
    led->SetDarkColor(clGreen);
    led->SetDrawDarkColor(false);
    led->move(x, y);
    return led;
}

// The 16 x 16 pictures of the full-screen and restore switches: four corner arrows
// pointing out (enlarge) or in (restore).
QPixmap cornerArrows(bool outward, const QColor &colour)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QPen(colour, 2));
    const int a = outward ? 1 : 6, b = outward ? 6 : 1; // corner, then inner end
    for (int sx : {0, 1})
        for (int sy : {0, 1}) {
            auto X = [&](int v) { return sx ? 15 - v : v; };
            auto Y = [&](int v) { return sy ? 15 - v : v; };
            p.drawLine(X(a), Y(a), X(b), Y(b));
            p.drawLine(X(a), Y(a), X(a + (outward ? 4 : -4)), Y(a));
            p.drawLine(X(a), Y(a), X(a), Y(a + (outward ? 4 : -4)));
        }
    return pm;
}

TfrmRealTimeMeasure::AppendHook &appendHook()
{
    static TfrmRealTimeMeasure::AppendHook hook;
    return hook;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Window

TfrmRealTimeMeasure::TfrmRealTimeMeasure(QWidget *AOwner, QWidget *ADockParent)
    : TfrmMeterDataView(AOwner, ADockParent)
{
    buildWindow();
}

TfrmRealTimeMeasure::~TfrmRealTimeMeasure()
{
    Stop();
}

void TfrmRealTimeMeasure::buildWindow()
{
    setObjectName(QStringLiteral("frmRealTimeMeasure"));
    setWindowTitle(QStringLiteral("Real time measure"));

    FactStart = new QAction(QStringLiteral("Start to Measure"), this);
    FactStart->setObjectName(QStringLiteral("actStart"));
    FactStop = new QAction(QStringLiteral("Stop Measure"), this);
    FactStop->setObjectName(QStringLiteral("actStop"));
    connect(FactStart, &QAction::triggered, this, [this] { Start(); });
    connect(FactStop, &QAction::triggered, this, [this] { Stop(); });

    // Full-screen display: the level alone, white on blue.
    FpnlFullScreenLED = new QWidget(this);
    FpnlFullScreenLED->setObjectName(QStringLiteral("pnlFullScreenLED"));
    FpnlFullScreenLED->setAutoFillBackground(true);
    {
        QPalette pal = FpnlFullScreenLED->palette();
        pal.setColor(QPalette::Window, clBlue);
        pal.setColor(QPalette::WindowText, Qt::white);
        FpnlFullScreenLED->setPalette(pal);
        QFont f(QStringLiteral("Arial"));
        f.setBold(true);
        f.setPixelSize(267);
        FpnlFullScreenLED->setFont(f);
    }
    FlblValue = new QLabel(QStringLiteral("65.0"), FpnlFullScreenLED);
    FlblValue->setObjectName(QStringLiteral("lblValue"));
    FlblValue->setAlignment(Qt::AlignCenter);
    FlblValue->adjustSize();
    FlblUnit = new QLabel(QStringLiteral("dB"), FpnlFullScreenLED);
    FlblUnit->setObjectName(QStringLiteral("lblUnit"));
    {
        QFont f(QStringLiteral("Arial"));
        f.setBold(true);
        f.setPixelSize(40);
        FlblUnit->setFont(f);
        FlblUnit->adjustSize();
    }
    FimgZoomOut = new QLabel(FpnlFullScreenLED);
    FimgZoomOut->setObjectName(QStringLiteral("imgZoomOut"));
    FimgZoomOut->setPixmap(cornerArrows(false, Qt::white));
    FimgZoomOut->setFixedSize(16, 16);
    FimgZoomOut->setToolTip(QStringLiteral("Restore"));
    FimgZoomOut->setCursor(Qt::PointingHandCursor);
    FimgZoomOut->installEventFilter(this);
    FpnlFullScreenLED->installEventFilter(this);

    // The frame, with the full-screen display between the data view and the button row.
    SetDataViewFooterVisible(false);
    BuildMeterFrame(FpnlFullScreenLED);
    FbtnStart = AddButton("btnStart", FactStart, 8, 138);
    FbtnStop = AddButton("btnStop", FactStop, 8, 138);
    FbtnSave = AddButton("btnSave", FactSave, 158, 75);
    FbtnClear = AddButton("btnClear", FactClear, 242, 75);
    FactCalibration = new QAction(QStringLiteral("Calibration"), this);
    FactCalibration->setObjectName(QStringLiteral("actCalibration"));
    connect(FactCalibration, &QAction::triggered, this, [this] { DataView()->EditCalibration(); });
    FbtnCalibration = AddButton("btnCalibration", FactCalibration, 326, 90);

    // LED panel; moved into the data view's left panel by InitLayout.
    FpnlLED = new QWidget(this);
    FpnlLED->setObjectName(QStringLiteral("pnlLED"));
    FpnlLED->setAutoFillBackground(true);
    {
        QPalette pal = FpnlLED->palette();
        pal.setColor(QPalette::Window, clGreen);
        FpnlLED->setPalette(pal);
    }
    FpnlLED->setFixedHeight(kLEDPanelHeight);
    FpnlLED->setMinimumWidth(kLEDPanelMinWidth);
    FpnlLED->resize(kLEDPanelMinWidth, kLEDPanelHeight);
    FpnlLED->installEventFilter(this);

    FimgLED = new TLiveGauge(FpnlLED);
    FimgLED->setObjectName(QStringLiteral("imgLED"));
    FimgLED->setGeometry(FpnlLED->rect());

    FlblUnder = makeLabel(FpnlLED, "lblUnder", QStringLiteral("UNDER"), Qt::white, clRed);
    FlblUnder->move(8, 3);
    FlblFast = makeLabel(FpnlLED, "lblFast", QStringLiteral("FAST"), clYellow);
    FlblFast->move(106, 3);
    FlblSlow = makeLabel(FpnlLED, "lblSlow", QStringLiteral("SLOW"), clYellow);
    FlblSlow->move(156, 3);
    FlblOver = makeLabel(FpnlLED, "lblOver", QStringLiteral("OVER"), Qt::white, clRed);
    FledNum2 = makeLED(FpnlLED, "ledNum2", 8, 16);
    FledNum3 = makeLED(FpnlLED, "ledNum3", 206, 16);
    for (TLEDFontNum *led : {FledNum2, FledNum3}) {
        led->SetThick(3);
        led->SetWordWidth(13);
        led->SetWordHeight(17);
        led->SetSpace(0);
    }
    FledNum2->SetText(QStringLiteral("30"));
    FledNum3->SetText(QStringLiteral("130"));
    FledNum1 = makeLED(FpnlLED, "ledNum1", 0, kLevelTop);
    FledNum1->SetSpace(4);

    QFont bigFont = font();
    bigFont.setPixelSize(16);
    FlblWeight = makeLabel(FpnlLED, "lblWeight", QStringLiteral("C"), clYellow);
    FlblWeight->setFont(bigFont);
    FlblWeight->adjustSize();
    FLabel9 = makeLabel(FpnlLED, "Label9", QStringLiteral("dB"), clYellow);
    FLabel9->setFont(bigFont);
    FLabel9->adjustSize();
    FlblMax = makeLabel(FpnlLED, "lblMax", QStringLiteral("MAX"), clYellow);
    FlblMax->move(8, 98);
    FLabel11 = makeLabel(FpnlLED, "Label11", QStringLiteral("SPL"), clYellow);
    FLabel11->move(8, 124);
    FimgFullScreen = new QLabel(FpnlLED);
    FimgFullScreen->setObjectName(QStringLiteral("imgFullScreen"));
    FimgFullScreen->setPixmap(cornerArrows(true, clYellow));
    FimgFullScreen->setFixedSize(16, 16);
    FimgFullScreen->setToolTip(QStringLiteral("Full screen"));
    FimgFullScreen->setCursor(Qt::PointingHandCursor);
    FimgFullScreen->installEventFilter(this);
    // A font reaching the panel (the window's, a language's) changes the labels' sizes.
    for (QLabel *label : {FlblUnder, FlblFast, FlblSlow, FlblOver, FlblWeight, FLabel9, FlblMax, FLabel11})
        label->installEventFilter(this);

    SetLevelSource(nullptr);
}

void TfrmRealTimeMeasure::FormCreate()
{
    TfrmMeterDataView::FormCreate();
    FpnlFullScreenLED->hide();
    FLevelSource->stop();
    InitLayout();
    ShowIdleState();
    FimgLED->DrawGauge(0);
    ActionList1Update();
}

void TfrmRealTimeMeasure::LanguageApplied()
{
    TfrmMeterDataView::LanguageApplied();
    // Component lookups stop at other windows, and the LED panel sits inside the data view
    // once InitLayout has run: apply the section to the panel directly.
    TfrmDataView *view = ExistingDataView();
    if (view && view->isAncestorOf(FpnlLED)) {
        if (!FLEDLanguage) {
            FLEDLanguage = std::make_unique<TLanguageHelper>();
            FLEDLanguage->setResource(LanguageResource());
            FLEDLanguage->setSectionName(QString::fromLatin1(metaObject()->className()));
            FLEDLanguage->setComponent(FpnlLED);
        }
        FLEDLanguage->Apply();
    }
    FitLabels();
    UpdateRemoteMeterBanner(this);
    UpdateLocalMeterBanner(this);
    // Created by InitLayout after the creation chain applied the language; it translated
    // itself then. Later switches reach only this window, so pass them on.
    if (view)
        view->LoadLanguage();
}

void TfrmRealTimeMeasure::ShowIdleState()
{
    TOption *option = GetOption();
    FlblUnder->hide();
    FlblOver->hide();
    FlblMax->hide();
    FlblFast->setVisible(option->SampleSpeed());
    FlblSlow->setVisible(!option->SampleSpeed());
    FlblWeight->setText(option->Weight() ? QStringLiteral("A") : QStringLiteral("C"));
    if (const MeasureRange *range = measureRange(option->MeasurementRange())) {
        FledNum2->SetText(QString::number(range->low));
        FledNum3->SetText(QString::number(range->high));
    }
    FitLabels();
}

void TfrmRealTimeMeasure::FitLabels()
{
    for (QLabel *label : {FlblUnder, FlblFast, FlblSlow, FlblOver, FlblWeight, FLabel9, FlblMax, FLabel11})
        label->adjustSize();
    // The bounds sit below the UNDER and OVER boxes, the arc below the speed captions.
    const int boxBottom = qMax(FlblUnder->geometry().bottom(), FlblOver->geometry().bottom());
    FledNum2->move(FledNum2->x(), qMax(kSmallLEDTop, boxBottom + 1));
    FledNum3->move(FledNum3->x(), qMax(kSmallLEDTop, boxBottom + 1));
    const int captionBottom = qMax(FlblFast->geometry().bottom(), FlblSlow->geometry().bottom());
    FimgLED->SetArcTop(captionBottom + 1 + kArcCaptionGap);
    pnlLEDResize();
}

void TfrmRealTimeMeasure::InitLayout()
{
    TfrmDataView *view = DataView();
    view->show();
    // The LED panel takes the left column above the grid; its width is not for the user to drag.
    view->LockGridPanelWidth(kLEDPanelMinWidth);

    FledNum1->SetWordWidth(28);
    FledNum1->SetWordHeight(48);
    FledNum1->SetThick(6);
    FledNum1->SetText(QStringLiteral("0.0"));
    FledNum1->move((FimgLED->width() - FledNum1->width()) / 2, kLevelTop);

    view->SetGridHeader(FpnlLED);
    view->show();
    // The panel now has the data view's font.
    FitLabels();
}

bool TfrmRealTimeMeasure::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FontChange && qobject_cast<QLabel *>(watched) &&
        watched->parent() == FpnlLED) {
        FitLabels();
    } else if (event->type() == QEvent::Resize) {
        if (watched == FpnlLED)
            pnlLEDResize();
        else if (watched == FpnlFullScreenLED)
            pnlFullScreenLEDResize();
    } else if (event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton) {
            if (watched == FimgFullScreen) {
                imgFullScreenClick();
                return true;
            }
            if (watched == FimgZoomOut) {
                imgZoomOutClick();
                return true;
            }
        }
    }
    return TfrmMeterDataView::eventFilter(watched, event);
}

void TfrmRealTimeMeasure::pnlLEDResize()
{
    const int w = FpnlLED->width();
    FimgLED->setGeometry(0, 0, w, FpnlLED->height());
    FlblOver->move(w - kOverRightMargin - FlblOver->width(), 3);
    FlblWeight->move(w - kWeightRightMargin - FlblWeight->width(), 94);
    FLabel9->move(w - kUnitRightMargin - FLabel9->width(), 120);
    FimgFullScreen->move(w - kFullScreenIconRightMargin - FimgFullScreen->width(), kFullScreenIconTop);
    FledNum1->move((FimgLED->width() - FledNum1->width()) / 2, FledNum1->y());
    FledNum3->move(FlblOver->x() + FlblOver->width() - FledNum3->width(), FledNum3->y());
}

void TfrmRealTimeMeasure::CentreLevel(int textLength)
{
    FledNum1->move((FimgLED->width() - textLength * FledNum1->WordWidth()) / 2, FledNum1->y());
}

// ---------------------------------------------------------------------------------------
// Meter link

void TfrmRealTimeMeasure::SetLevelSource(std::unique_ptr<LevelSource> source)
{
    const int interval = FLevelSource ? FLevelSource->interval() : MeterProtocol::LevelPollIntervalMs;
    if (FLevelSource)
        FLevelSource->stop();
    FLevelSource = source ? std::move(source) : std::make_unique<MeterLevelPoller>();
    if (FLevelSource->interval() > 0 && interval > 0)
        FLevelSource->setInterval(interval);
    connect(FLevelSource.get(), &LevelSource::reading, this,
            [this](const LevelReply &reply, const QDateTime &time) { ReceiveData(reply, time); });
    UpdateRemoteMeterBanner(this);
    UpdateLocalMeterBanner(this);
}

AlarmSoundPlayer *TfrmRealTimeMeasure::Alarms()
{
    if (FAlarms)
        return FAlarms;
    if (!FOwnAlarms)
        FOwnAlarms = std::make_unique<SoundEffectAlarmPlayer>();
    return FOwnAlarms.get();
}

void TfrmRealTimeMeasure::SetAlarmSoundPlayer(AlarmSoundPlayer *player)
{
    FAlarms = player;
}

int TfrmRealTimeMeasure::PollInterval() const
{
    return FLevelSource->interval();
}

void TfrmRealTimeMeasure::SetPollInterval(int ms)
{
    FLevelSource->setInterval(qMax(0, ms));
}

bool TfrmRealTimeMeasure::Measuring() const
{
    return FLevelSource->isRunning();
}

bool TfrmRealTimeMeasure::Start()
{
    if (Measuring())
        return true;
    FRecordingFailed = false;
    if (!ReportMeterAccess(*this, FLevelSource->start()))
        return false;
    UpdateLocalMeterBanner(this);
    ActionList1Update();
    return true;
}

void TfrmRealTimeMeasure::Stop()
{
    // The source gives back only what it holds: another window (an import) may be using the
    // meter while this one is idle.
    if (FLevelSource)
        FLevelSource->stop();
    if (FactStart) {
        UpdateLocalMeterBanner(this);
        ActionList1Update();
    }
}

TfrmRealTimeMeasure::AppendHook TfrmRealTimeMeasure::SetAppendHook(AppendHook hook)
{
    std::swap(appendHook(), hook);
    return hook;
}

void TfrmRealTimeMeasure::ReceiveData(const LevelReply &reply, const QDateTime &time)
{
    if (FRecordingFailed)
        return; // measuring stops at the next turn of the event loop
    // Called from the source's signal: an exception leaving here would end the program and
    // take the unsaved readings of every other window with it.
    try {
        ShowMeasureValue(int(reply.level >> 8), int(reply.level & 0xFF), reply.modeByte, time);
    } catch (const std::bad_alloc &) {
        RecordingFailed(true, QString());
    } catch (const std::exception &e) {
        RecordingFailed(false, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        RecordingFailed(false, QStringLiteral("unknown error"));
    }
}

void TfrmRealTimeMeasure::RecordingFailed(bool outOfMemory, const QString &reason)
{
    // Readings that still arrive are dropped. The source is stopped from the event loop, not
    // from inside its own signal (a remote source's stop destroys the client that emits). The
    // view keeps every reading recorded so far, and so does the crash journal.
    FRecordingFailed = true;
    try {
        QTimer::singleShot(0, this, [this, outOfMemory, reason] {
            Stop();
            try {
                QString text;
                if (outOfMemory) {
                    text =
                        GetLanguages(QStringLiteral("Message.RecordingOutOfMemory"),
                                     QStringLiteral("Measuring stopped: there is not enough memory to record "
                                                    "more readings. The readings recorded so far are kept; "
                                                    "save them now."));
                } else {
                    text = GetLanguages(
                        QStringLiteral("Message.RecordingFailed"),
                        QStringLiteral("Measuring stopped: a reading could not be recorded (%s). "
                                       "The readings recorded so far are kept; save them now."));
                    text.replace(QLatin1String("%s"), reason);
                }
                TPublicHelper::MessageBox(text, MB_ICONERROR);
            } catch (...) {
                // Not even the box could be shown: measuring has stopped and the readings are kept.
            }
        });
    } catch (...) {
        // No memory even to schedule the stop: nothing more is recorded (the flag stays set
        // until the next Start), and the readings so far are kept.
    }
}

void TfrmRealTimeMeasure::ShowMeasureValue(int d0, int d1, int d2)
{
    ShowMeasureValue(d0, d1, d2, QDateTime::currentDateTime());
}

void TfrmRealTimeMeasure::ShowMeasureValue(int d0, int d1, int d2, const QDateTime &time)
{
    const auto mode = std::uint8_t(d2 & 0xFF);
    const LevelReply reply{.level = unsigned(d0 & 0xFF) * 256 + unsigned(d1 & 0xFF),
                           .modeByte = mode,
                           .mode = decodeModeByte(mode)};
    TOption *option = GetOption();
    const LiveDisplay display = liveDisplay(reply, {.alarmSound = option->AlarmSound(),
                                                    .lowdBAlarm = option->LowdBAlarm(),
                                                    .highdBAlarm = option->HighdBAlarm()});
    ShowDisplay(display);
    if (const AppendHook &hook = appendHook())
        hook();
    Feed()->AppendData(display.recordValue, display.aWeighting, time);
    Journal()->RecordAppended();
}

void TfrmRealTimeMeasure::ShowDisplay(const LiveDisplay &display)
{
    for (const QString &sound : display.sounds)
        Alarms()->play(sound);

    const QString local = TPublicHelper::ConvertNumberLocal(display.levelText);
    FledNum1->SetText(local);
    CentreLevel(int(local.size()));
    SetFullScreenValue(local);

    FlblMax->setVisible(display.max);
    FlblFast->setVisible(display.fast);
    FlblSlow->setVisible(!display.fast);
    FledNum2->SetText(display.lowText);
    FledNum3->SetText(display.highText);
    FlblUnder->setVisible(display.under);
    FlblOver->setVisible(display.over);
    FlblWeight->setText(display.weightText);
    FitLabels();
    FimgLED->DrawGauge(display.litTicks);
}

// ---------------------------------------------------------------------------------------
// Full screen

bool TfrmRealTimeMeasure::FullScreen() const
{
    return !FpnlFullScreenLED->isHidden();
}

void TfrmRealTimeMeasure::SetFullScreenValue(const QString &AText)
{
    FlblValue->setText(AText);
    pnlFullScreenLEDResize();
}

void TfrmRealTimeMeasure::pnlFullScreenLEDResize()
{
    FlblValue->adjustSize();
    const int pw = FpnlFullScreenLED->width(), ph = FpnlFullScreenLED->height();
    FlblValue->move((pw - FlblValue->width()) / 2, (ph - FlblValue->height()) / 2);
    FlblUnit->move(FlblValue->x() + FlblValue->width() + 10,
                   FlblValue->y() + FlblValue->height() - FlblUnit->height() - 50);
    FimgZoomOut->move(pw - FimgZoomOut->width() - 27, ph - FimgZoomOut->height() - 23);
}

void TfrmRealTimeMeasure::imgFullScreenClick()
{
    SetFullScreenValue(FledNum1->Text());
    FpnlClient->hide();
    FpnlBottom->hide();
    FpnlFullScreenLED->show();
    pnlFullScreenLEDResize();
}

void TfrmRealTimeMeasure::imgZoomOutClick()
{
    FpnlFullScreenLED->hide();
    FpnlBottom->show();
    FpnlClient->show();
}

// ---------------------------------------------------------------------------------------
// Data-view contract

bool TfrmRealTimeMeasure::GetConnected()
{
    return Measuring();
}

bool TfrmRealTimeMeasure::MeterBusy() const
{
    return Measuring();
}

QString TfrmRealTimeMeasure::MeterBusyMessage()
{
    return GetLanguages(QStringLiteral("Message.MeasureIsRuning"),
                        QStringLiteral("Read time measure is runing, operate fail!"));
}

void TfrmRealTimeMeasure::ActionList1Update()
{
    TfrmMeterDataView::ActionList1Update();
    FactStart->setVisible(!Measuring());
    FactStop->setVisible(!FactStart->isVisible());
}
