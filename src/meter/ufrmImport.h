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
class MeterDownload;
class TfrmDataView;
struct DownloadResult;

// Import module ("Import data"): downloads the readings logged inside the meter and appends
// them, with their logged dates and times, to an embedded data view.
//
// The download is a MeterDownload (the meter link's, the same as kelvara-cli's): Start sends
// ImportRequest and waits for ImportReady (10 s at most); on 0xEF the block loop sends
// ReadBlock after every DataBlock until the meter falls silent (more than three idle ticks
// of 1000 ms). Whatever arrived is parsed and appended after the records already shown. A
// download that did not end complete (meter unplugged, silent before the end of its log,
// never answering) is told in a warning with the number of blocks and the reason.
//
// Meter link rules: the download holds the meter (busy flag, listener, lock against other
// programs) from Start to its end without a gap, and gives it back on every way out (also on
// destroy), so an idle import window never disturbs a live measurement.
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
    // True while ImportRequest waits for its answer.
    bool WaitingForMeter() const;
    // True while the collected bytes are being parsed into records.
    bool Parsing() const { return FParsing; }
    // Begins an import: true when ImportRequest went out (or an import already runs); false,
    // after an error box naming the cause, when the meter is absent, not accessible, or held
    // by another window or program.
    bool Start();
    // Ends a running download (what arrived is not parsed) and gives the meter back.
    void Stop();

    bool GetConnected() override;

    // Idle-timer period in ms; 1000 in the program. Tests and benchmarks shorten it.
    int IdleInterval() const;
    void SetIdleInterval(int ms);
    // How long ImportRequest waits for its answer, in ms (10,000 in the program).
    int HandshakeLimit() const;
    void SetHandshakeLimit(int ms);

    // The stored-data stream of the last download (kept until the next one begins).
    const std::vector<std::uint8_t> &ReceivedData() const;
    // How the last download ended.
    const DownloadResult &LastDownload() const;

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

    // Save and Clear as the base has them; Start while no download or parse runs.
    void ActionList1Update() override;

    // Components, for the shell, language files and tests.
    QLabel *lblOperatePrompt() const { return FlblOperatePrompt; }
    QAction *actStart() const { return FactStart; }
    QPushButton *btnStart() const { return FbtnStart; }
    QPushButton *btnSave() const { return FbtnSave; }
    QPushButton *btnClear() const { return FbtnClear; }

signals:
    // Every text ShowPrompt puts on lblOperatePrompt, in order.
    void OperatePromptShown(const QString &text);

protected:
    void FormCreate() override;
    // Passes a language switch on to the embedded data view (a form of its own, which the
    // switch does not reach otherwise).
    void LanguageApplied() override;

private:
    void buildWindow();
    void BeginImport();
    void DownloadFinished(const DownloadResult &result);
    void ParseData();
    void ReportParseProblems();
    void ShowPrompt(const QString &text);
    void ShowBlockCount();
    void HidePrompt();

    // Importing, or parsing what arrived.
    bool MeterBusy() const override;
    QString MeterBusyMessage() override;
    QString JournalFailedWhileBusyText() override;

    MeterDownload *FDownload = nullptr;
    bool FParsing = false;
    ParseResult FLastParse;
    // The block count on the prompt is refreshed at most every ~50 ms; a count not shown yet
    // is shown at the next idle tick.
    QElapsedTimer FPromptTimer;
    bool FBlockPromptPending = false;
    QString FImportingText;

    QPushButton *FbtnStart = nullptr;
    QPushButton *FbtnSave = nullptr;
    QPushButton *FbtnClear = nullptr;
    QLabel *FlblOperatePrompt = nullptr;
    QAction *FactStart = nullptr;
};
