#pragma once
#include "meter/LiveGauge.h"
#include "meter/uMeterDataView.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

struct LevelReply;

class AlarmSoundPlayer;
struct LiveDisplay;
class QAction;
class QDateTime;
class QLabel;
class QPushButton;
class QTimer;
class LevelSource;
class TLEDFontNum;
class TLanguageHelper;
class TfrmDataView;

// Live measurement module ("Real time measure"): polls the meter once a second while it
// runs, shows the level on the LED display with its range, speed, weighting and MAX state,
// sounds the alarms when the level leaves the band of the options and appends every
// reading to its embedded data view (chart and table).
//
// The readings come from a LevelSource (by default the meter on this PC through a
// MeterLevelPoller, which holds the meter while measuring). Start starts the source and tells
// the user why when it cannot; Stop stops it. A window gives back only what it holds, so
// destroying an idle live window never disturbs an import running in another window.
//
// GUI thread only. Create with TfrmBase::New<TfrmRealTimeMeasure>(owner, dockParent).
class TfrmRealTimeMeasure : public TfrmMeterDataView
{
    Q_OBJECT
public:
    explicit TfrmRealTimeMeasure(QWidget *AOwner = nullptr, QWidget *ADockParent = nullptr);
    ~TfrmRealTimeMeasure() override;

    // True while the poll timer runs.
    bool Measuring() const;
    // Begins polling; false (after an error box naming the cause) when the meter is absent,
    // not accessible, or held by another window or program.
    bool Start();
    // Ends polling and gives back the busy flag and the listener slot if this window holds them.
    void Stop();

    bool GetConnected() override;

    // Poll period in ms; 1000 in the program. Tests and benchmarks shorten it.
    int PollInterval() const;
    void SetPollInterval(int ms);
    // Where the readings come from; nullptr: the meter on this PC. Only while not measuring.
    void SetLevelSource(std::unique_ptr<LevelSource> source);
    LevelSource *Source() const { return FLevelSource.get(); }
    // The alarm player (not owned; must outlive the window). nullptr restores the program's
    // player, which plays the sound files beside the program.
    void SetAlarmSoundPlayer(AlarmSoundPlayer *player);

    // Full-screen mode: the level alone in very large digits.
    bool FullScreen() const;
    void imgFullScreenClick();
    void imgZoomOutClick();

    // Save and Clear as the base has them; Start shown while not measuring, Stop while measuring.
    void ActionList1Update() override;

    // Test seam: called for each reading right before it is recorded, where the append runs;
    // a hook that throws (std::bad_alloc) stands for an append that runs out of memory.
    // Returns the replaced hook.
    using AppendHook = std::function<void()>;
    static AppendHook SetAppendHook(AppendHook hook);

    // Components, for the shell, language files and tests.
    TLEDFontNum *ledNum1() const { return FledNum1; }
    TLEDFontNum *ledNum2() const { return FledNum2; }
    TLEDFontNum *ledNum3() const { return FledNum3; }
    TLiveGauge *imgLED() const { return FimgLED; }
    QWidget *pnlLED() const { return FpnlLED; }
    QWidget *pnlFullScreenLED() const { return FpnlFullScreenLED; }
    QLabel *lblUnder() const { return FlblUnder; }
    QLabel *lblOver() const { return FlblOver; }
    QLabel *lblFast() const { return FlblFast; }
    QLabel *lblSlow() const { return FlblSlow; }
    QLabel *lblMax() const { return FlblMax; }
    QLabel *lblWeight() const { return FlblWeight; }
    QLabel *lblValue() const { return FlblValue; }
    QAction *actStart() const { return FactStart; }
    QAction *actStop() const { return FactStop; }
    QPushButton *btnStart() const { return FbtnStart; }
    QPushButton *btnStop() const { return FbtnStop; }

protected:
    void FormCreate() override;
    // Re-sizes the indicator labels to their (translated) texts and translates the embedded
    // data view too: a run-time language switch reaches module windows only.
    void LanguageApplied() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AlarmSoundPlayer *Alarms();
    void buildWindow();
    void InitLayout();
    // A reading and when it was taken (a remote meter's readings carry the remote PC's time).
    // Lets no exception out: one (out of memory after days of recording) stops measuring,
    // keeps what was recorded and tells the user.
    void ReceiveData(const LevelReply &reply, const QDateTime &time);
    void RecordingFailed(bool outOfMemory, const QString &reason);
    // Shows, sounds and records one reading, stamped with the PC's clock or the given time.
    void ShowMeasureValue(int d0, int d1, int d2);
    void ShowMeasureValue(int d0, int d1, int d2, const QDateTime &time);
    // Puts one reading's display on the widgets and requests its alarm sounds.
    void ShowDisplay(const LiveDisplay &display);
    void SetFullScreenValue(const QString &AText);
    void pnlFullScreenLEDResize();
    void pnlLEDResize();
    void CentreLevel(int textLength);
    // Before the first reading: range, speed and weighting of the stored options; no
    // UNDER, OVER or MAX.
    void ShowIdleState();
    // Sizes the labels of the LED panel from their font metrics, keeps the gauge arc below
    // the speed captions and re-places the right-anchored controls.
    void FitLabels();

    std::unique_ptr<LevelSource> FLevelSource;
    std::unique_ptr<AlarmSoundPlayer> FOwnAlarms;
    // Applies this window's language section to the LED panel, which lives inside the
    // embedded data view where the window's own language pass does not look.
    std::unique_ptr<TLanguageHelper> FLEDLanguage;
    AlarmSoundPlayer *FAlarms = nullptr;
    // A reading could not be recorded: the rest are dropped until measuring has stopped.
    bool FRecordingFailed = false;

    // Measuring.
    bool MeterBusy() const override;
    QString MeterBusyMessage() override;

    QPushButton *FbtnStart = nullptr;
    QPushButton *FbtnStop = nullptr;
    QPushButton *FbtnSave = nullptr;
    QPushButton *FbtnClear = nullptr;
    // The calibration dialog of the readings being measured (the data view's).
    QAction *FactCalibration = nullptr;
    QPushButton *FbtnCalibration = nullptr;
    QWidget *FpnlLED = nullptr;
    TLiveGauge *FimgLED = nullptr;
    QLabel *FlblUnder = nullptr;
    QLabel *FlblFast = nullptr;
    QLabel *FlblSlow = nullptr;
    QLabel *FlblOver = nullptr;
    TLEDFontNum *FledNum1 = nullptr;
    TLEDFontNum *FledNum2 = nullptr;
    TLEDFontNum *FledNum3 = nullptr;
    QLabel *FlblWeight = nullptr;
    QLabel *FLabel9 = nullptr;
    QLabel *FlblMax = nullptr;
    QLabel *FLabel11 = nullptr;
    QLabel *FimgFullScreen = nullptr;
    QWidget *FpnlFullScreenLED = nullptr;
    QLabel *FlblValue = nullptr;
    QLabel *FlblUnit = nullptr;
    QLabel *FimgZoomOut = nullptr;
    QAction *FactStart = nullptr;
    QAction *FactStop = nullptr;
};
