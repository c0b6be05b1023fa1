#pragma once
#include "core/StoredDataParser.h"
#include "meter/uMeterDataView.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <vector>

class QAction;
class QLabel;
class QPushButton;
class QTimer;
class THidDeviceAccess;
class TfrmDataView;

// Import module ("Import data"): downloads the readings logged inside the meter and appends
// them, with their logged dates and times, to an embedded data view.
//
// The download: Start sends ImportRequest and waits (without a time limit) for ImportReady;
// on 0xEF the block loop sends ReadBlock after every DataBlock until the meter falls silent.
// The idle timer (1000 ms) counts silent ticks; after more than three the link is released
// and the collected bytes are parsed. Every download appends after the records already shown.
//
// Meter link rules: the window takes the busy flag HidDeviceBusy and the link's listener slot
// while it waits for ImportReady and while it fetches blocks, and gives back only what it
// holds (also on destroy), so an idle import window never disturbs a live measurement.
//
// Parsing runs on the GUI thread in batches: the prompt, the data view's progress bar and the
// event loop are refreshed at most every ~50 ms. The window may be destroyed inside one of
// those refreshes (the shell deletes module forms outright); the parse then stops at once and
// touches nothing of the window again. The records appended before then were the data view's,
// and go with it.
//
// GUI thread only. Create with TfrmBase::New<TfrmImport>(owner, dockParent).
class TfrmImport : public TfrmMeterDataView
{
    Q_OBJECT
public:
    explicit TfrmImport(QWidget *AOwner = nullptr, QWidget *ADockParent = nullptr);
    ~TfrmImport() override;

    // True while blocks are being fetched (the idle timer runs).
    bool Importing() const;
    // True while the collected bytes are being parsed into records.
    bool Parsing() const { return FParsing; }
    // Begins an import: true when ImportRequest went out (or an import already runs); false,
    // after an error box, when the meter is absent or busy.
    bool Start();
    // Ends the download phase and gives back the busy flag and the listener if held.
    void Stop();

    bool GetConnected() override;
    // Importing, parsing, or the data view's own operation.
    bool GetBusy() override;
    bool CheckBusy() override;

    // The embedded data view, created on first use.
    TfrmDataView *DataView();

    // Idle-timer period in ms; 1000 in the program. Tests and benchmarks shorten it.
    int IdleInterval() const;
    void SetIdleInterval(int ms);

    // The stored-data stream of the last download (kept until the next one begins).
    const std::vector<std::uint8_t> &ReceivedData() const { return FReceive; }

    // Outcome of the last parse.
    struct ParseResult
    {
        StoredDataStatus status = StoredDataStatus::Parsing;
        std::uint64_t bytesParsed = 0; // stream bytes examined, the one that ended it included
        std::uint64_t readings = 0;    // readings appended to the data view
        std::uint64_t undated = 0;     // of those, readings before the first header
        std::uint64_t errorOffset = 0; // InvalidHeader: offset of the header's 0xFD marker
    };
    const ParseResult &LastParse() const { return FLastParse; }

    // Enables the actions from the window's state (also run on a short timer).
    void ActionList1Update();

    // Components, for the shell, language files and tests.
    QLabel *lblOperatePrompt() const { return FlblOperatePrompt; }
    QWidget *pnlBottom() const { return FpnlBottom; }
    QAction *actStart() const { return FactStart; }
    QAction *actSave() const { return FactSave; }
    QAction *actClear() const { return FactClear; }
    QPushButton *btnStart() const { return FbtnStart; }
    QPushButton *btnSave() const { return FbtnSave; }
    QPushButton *btnClear() const { return FbtnClear; }
    QTimer *ImportTimer() const { return FImportTimer; }

signals:
    // Every text ShowPrompt puts on lblOperatePrompt, in order.
    void OperatePromptShown(const QString &text);

protected:
    void FormCreate() override;
    // Passes a language switch on to the embedded data view (a form of its own, which the
    // switch does not reach otherwise).
    void LanguageApplied() override;

private:
    THidDeviceAccess *HidDeviceAccess();
    void buildWindow();
    void TakeLink();
    void ReleaseLink();
    void ReceiveData(THidDeviceAccess *Sender);
    void BeginImport();
    void ImportTimerTimer();
    void ParseData();
    void ReportParseProblems();
    void ShowPrompt(const QString &text);
    void ShowBlockCount();
    void HidePrompt();

    TfrmDataView *ExistingDataView() const override;
    void DataCleared() override { ActionList1Update(); }

    QPointer<TfrmDataView> FDataView;
    THidDeviceAccess *FHidDeviceAccess = nullptr;
    int FIdleTime = 0;
    std::vector<std::uint8_t> FReceive;

    // This window holds the busy flag and the listener slot (waiting for ImportReady or
    // fetching blocks).
    bool FHoldsLink = false;
    // ImportRequest went out and its answer has not arrived.
    bool FWaitingReady = false;
    bool FParsing = false;
    ParseResult FLastParse;
    // The block count on the prompt is refreshed at most every ~50 ms; a count not shown yet
    // is shown at the next idle tick.
    QElapsedTimer FPromptTimer;
    bool FBlockPromptPending = false;
    QString FImportingText;

    QWidget *FpnlClient = nullptr; // dock parent of the data view
    QWidget *FpnlBottom = nullptr;
    QPushButton *FbtnStart = nullptr;
    QPushButton *FbtnSave = nullptr;
    QPushButton *FbtnClear = nullptr;
    QLabel *FlblOperatePrompt = nullptr;
    QAction *FactStart = nullptr;
    QAction *FactSave = nullptr;
    QAction *FactClear = nullptr;
    QTimer *FImportTimer = nullptr;
    QTimer *FUpdateTimer = nullptr;
};
