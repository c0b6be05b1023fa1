// The data view's file commands: open and save measurement files, export workbooks, print the
// chart and the table, each run as a LongOperation (busy flag, progress, event pumps, the guard
// for a window destroyed meanwhile), and the append undo points an operation that fails half-way
// returns to. The report commands are in DataViewReport.cpp.
#include "dataview/ufrmDataView.h"
#include "settings/SystemTexts.h"

#include "core/MeasurementExport.h"

#include "core/MeasurementFile.h"
#include "core/NumberText.h"
#include "core/RecordStore.h"
#include "core/SpreadsheetExport.h"
#include "core/uExportXlsUtils.h"
#include "dataview/DataChart.h"
#include "dataview/RecordTableModel.h"
#include "forms/FileDialogs.h"
#include "forms/uPublic.h"
#include "settings/BuildFlavour.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QProgressBar>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>

#include <algorithm>
#include <cmath>

namespace {

const char *const kKvdFilter = "*.kvd (*.kvd)";

} // namespace

void TfrmDataView::reportFileError(const QString &key, const QString &defaultText, const QString &fileName,
                                   const QString &reason)
{
    QString text = GetLanguages(key, defaultText);
    text.replace(QStringLiteral("%s"), QDir::toNativeSeparators(fileName));
    if (!reason.isEmpty())
        text += QStringLiteral("\n(") + LocalReason(reason) + QStringLiteral(")");
    TPublicHelper::MessageBox(text, MB_OK | MB_ICONERROR);
}

TfrmDataView::AppendUndo TfrmDataView::AppendUndoPoint() const
{
    return {FStore->mark(),
            FChart->LineCount(),
            {FedtFileCount->text(), FedtRecords->text(), FedtMinValue->text(), FedtMaxValue->text()}};
}

void TfrmDataView::UndoAppends(const AppendUndo &undo)
{
    FModel->beginBulk();
    FStore->rollback(undo.store);
    if (FRecords.size() > std::size_t(FStore->groupCount()))
        FRecords.resize(std::size_t(FStore->groupCount()));
    FChart->RemoveLinesFrom(std::max(undo.graphs, int(FStore->groupCount())));
    // Lines of groups that stay are placed again from what the store still holds.
    FChart->PlaceAllLines();
    scheduleStatistics();
    FModel->endBulk();
    QLineEdit *const boxes[] = {FedtFileCount, FedtRecords, FedtMinValue, FedtMaxValue};
    for (int i = 0; i < 4 && i < undo.footer.size(); ++i)
        boxes[i]->setText(undo.footer[i]);
    applyValueAxis();
    FChart->FitKeyAxis();
    updatePrintAction();
    FChart->Replot();
}

bool TfrmDataView::OpenData(const QString &FileName)
{
    if (GetBusy() || FileName.isEmpty() || !QFileInfo(FileName).isFile())
        return false;

    LongOperation operation(this, FLoading, FProgressBar, this);
    updatePrintAction();
    const AppendUndo undo = AppendUndoPoint();
    const std::shared_ptr<RecordStore> store = FStore; // see FStore
    MeasurementFileReadResult result;
    result.status = MeasurementFileStatus::ReadError;
    FModel->beginBulk();
    operation.Run([&] {
        bool started = false;
        MeasurementFileOptions options;
        options.progressInterval = 1024;
        options.progress = [&](const MeasurementFileProgress &p) {
            if (!operation.Alive())
                return false;
            if (!started) {
                started = true;
                operation.Start(p.total);
                FedtFileCount->setText(QString::number(FChart->LineCount() + 1));
            } else if (!operation.Due() && p.done < p.total) {
                return true;
            }
            if (p.recordsAdded > 0)
                setFileStatistics(p.fileMin, p.fileMax);
            return operation.Progress(p.done, true); // false: destroyed meanwhile
        };
        result = readMeasurementFile(QFile::encodeName(FileName).toStdString(), *store, options);
        if (!operation.Alive())
            return; // the window went away while events were pumped

        FChart->SyncWithStore(false);
        scheduleStatistics();
        if (result.group >= 0) {
            loadMeasurementRecord(result.group, FileName);
            FChart->NameGroup(result.group, QFileInfo(FileName).fileName());
            FedtFileCount->setText(QString::number(FChart->LineCount()));
            if (result.recordsAdded > 0)
                setFileStatistics(result.fileMin, result.fileMax);
            applyValueAxis();
        }
    });
    if (!operation.Alive())
        return false;

    FModel->endBulk();
    if (operation.Threw()) {
        UndoAppends(undo); // out of memory half-way (chart points, legend): as before the open
        result.status = MeasurementFileStatus::ReadError;
    } else if (result.group >= 0) {
        selectLastRecord();
        noteRecorderGaps(FileName);
    }
    operation.Finish();
    updatePrintAction();
    FChart->Replot();

    // A file too large for memory is refused before anything is added: the store is as it was.
    if (result.status == MeasurementFileStatus::ReadError || result.status == MeasurementFileStatus::TooLarge)
        reportFileError(QStringLiteral("Message.OpenDataFailed"), QStringLiteral("Unable to read %s"),
                        FileName,
                        operation.Threw() ? operation.What() : QString::fromStdString(result.reason));
    else if (result.status == MeasurementFileStatus::Ok && result.skippedLines > 0)
        reportSkippedLines(FileName, result.skippedLines, result.firstSkippedLine);
    return result.status == MeasurementFileStatus::Ok;
}

void TfrmDataView::reportSkippedLines(const QString &fileName, std::size_t lines, std::size_t firstLine)
{
    // Lines that hold no reading (an unreadable level, a weighting other than A or C, no date)
    // are left out of every figure; the user learns how many and where the first one is.
    QString text = GetLanguages(QStringLiteral("Message.OpenDataSkippedLines"),
                                QStringLiteral("Some lines of %s hold no reading and were left out"));
    text.replace(QStringLiteral("%s"), QDir::toNativeSeparators(fileName));
    text += QStringLiteral("\n(%1: %2, %3: %4)")
                .arg(GetLanguages(QStringLiteral("String.SkippedLineCount"), QStringLiteral("lines")))
                .arg(lines)
                .arg(GetLanguages(QStringLiteral("String.FirstSkippedLine"), QStringLiteral("first line")))
                .arg(firstLine);
    TPublicHelper::MessageBox(text, MB_OK | MB_ICONWARNING);
}

QStringList TfrmDataView::OpenData()
{
    if (CheckBusy())
        return {};
    const QStringList names =
        FileDialogs::getOpenFileNames(this, {}, FLastOpenName, QLatin1String(kKvdFilter), nullptr);
    if (names.isEmpty())
        return {};
    FLastOpenName = names.front();
    // Each file a group of its own, in the order chosen; a file that cannot be read is reported
    // and the others are still opened. The window may go away while a file is read.
    QPointer<TfrmDataView> self(this);
    for (const QString &name : names) {
        if (!self)
            break;
        OpenData(name);
    }
    return names;
}

bool TfrmDataView::SaveData(const QString &FileName, int DataGroupIndex)
{
    if (GetBusy() || FStore->isEmpty() || FileName.isEmpty())
        return false;

    LongOperation operation(this, FSaving, FProgressBar, this);
    updatePrintAction();
    const std::shared_ptr<RecordStore> store = FStore; // see FStore
    MeasurementFileStatus status = MeasurementFileStatus::WriteError;
    std::string reason;
    // The file holds the records present now. A recording that feeds this view goes on while
    // events are pumped; what it appends meanwhile stays unsaved (RecordsSaved).
    const std::size_t snapshot = std::size_t(RecordCount());
    operation.Run([&] {
        operation.Start(std::uint64_t(snapshot));
        if (!operation.Pump())
            return;
        MeasurementFileOptions options;
        options.progressInterval = 4096;
        options.recordLimit = snapshot;
        options.progress = [&](const MeasurementFileProgress &p) {
            if (!operation.Alive())
                return false;
            if (!operation.Due() && p.done < p.total)
                return true;
            return operation.Progress(p.done, true); // false: destroyed meanwhile
        };
        // The file is written beside the target and renamed over it only when complete, so a
        // failed save leaves an earlier file of that name as it was.
        Outcome<MeasurementFileStatus> written =
            writeMeasurementFile(QFile::encodeName(FileName).toStdString(), *store, DataGroupIndex, options);
        status = written.status;
        reason = std::move(written.reason);
    });
    if (!operation.Alive())
        return false;
    operation.Finish();
    updatePrintAction();

    if (operation.Threw()) {
        status = MeasurementFileStatus::WriteError;
        reason = operation.What().toStdString();
    }
    if (status == MeasurementFileStatus::WriteError)
        reportFileError(QStringLiteral("Message.SaveDataFailed"), QStringLiteral("Unable to write to %s"),
                        FileName, QString::fromStdString(reason));
    if (status == MeasurementFileStatus::Ok)
        saveMeasurementRecord(FileName, DataGroupIndex); // beside the file, after it
    if (status == MeasurementFileStatus::Ok && DataGroupIndex == -1) {
        FSavedRecords = snapshot;
        emit RecordsSaved(snapshot);
    }
    return status == MeasurementFileStatus::Ok;
}

QString TfrmDataView::SaveData()
{
    if (CheckBusy())
        return {};
    const QString name =
        FileDialogs::getSaveFileName(this, {}, {}, QLatin1String(kKvdFilter), nullptr,
                                     QFileDialog::DontConfirmOverwrite, QStringLiteral("kvd"));
    if (name.isEmpty())
        return {};
    // The old file is not deleted first: the save replaces it only once the new one is complete.
    if (!confirmReplace(name))
        return {};
    return SaveData(name, -1) ? name : QString();
}

bool TfrmDataView::confirmReplace(const QString &fileName)
{
    if (!QFileInfo::exists(fileName))
        return true;
    QString text = GetLanguages(QStringLiteral("Message.SaveFileExistsPrompt"),
                                QStringLiteral("%s already exists. Do you want to replace it?"));
    text.replace(QStringLiteral("%s"), QDir::toNativeSeparators(fileName));
    return TPublicHelper::MessageBox(text, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

QString TfrmDataView::ExportData()
{
    if (CheckBusy())
        return {};
    // The format follows the name in both builds: ".xlsx" Office Open XML, ".xls" BIFF8. The
    // dialog offers the build's default first. A name with neither gets the extension of the
    // filter chosen (the dialog adds none itself, so the choice of filter decides).
    const SpreadsheetNaming naming{!buildFlavour().xlsAsBiff8};
    const QString filter = QString::fromStdString(naming.DialogFilter());
    QString chosenFilter = filter.section(QStringLiteral(";;"), 0, 0);
    const QString picked =
        FileDialogs::getSaveFileName(this, {}, {}, filter, &chosenFilter, QFileDialog::DontConfirmOverwrite);
    if (picked.isEmpty())
        return {};
    const std::string named = SpreadsheetNaming::ForDialogFilter(chosenFilter.toStdString())
                                  .FileNameFor(QFile::encodeName(picked).toStdString());
    const QString name = QFile::decodeName(QByteArray::fromStdString(named));
    if (QFileInfo::exists(name)) {
        QString text = GetLanguages(QStringLiteral("Message.ExportFileExistsPrompt"),
                                    QStringLiteral("%s already exists. Do you want to replace it?"));
        text.replace(QStringLiteral("%s"), QDir::toNativeSeparators(name));
        if (TPublicHelper::MessageBox(text, MB_YESNO | MB_ICONQUESTION) != IDYES)
            return {};
        // The old file is not deleted first: the writer replaces it only once the new workbook
        // is complete, so a failed export keeps it.
    }
    return ExportData(name, -1) ? name : QString();
}

// The interval table of the exported records (a group, or all for -1) as a sheet of its own.
static SpreadsheetTable intervalSheet(const RecordStore &store, int group, const AnalysisOptions &options)
{
    const StoreRecordings recordings(store);
    const Analysis a = group == -1 ? analyse(store, recordings, options)
                                   : analyse(store, recordings, store.groupRows(group), options);
    // The columns of kelvara-cli stats --csv: the same table in both places.
    std::vector<std::vector<std::string>> rows;
    auto number = [](const std::optional<double> &v) {
        return v && std::isfinite(*v) ? formatStandardNumber(*v) : std::string();
    };
    for (const IntervalFigures &i : a.intervals)
        for (const auto &[weighting, figures] : {std::pair{"A", &i.a}, std::pair{"C", &i.c}}) {
            if (!*figures)
                continue;
            const LevelFigures &f = **figures;
            rows.push_back({formatRecordTime(i.start), weighting, std::to_string(f.readings),
                            formatStandardNumber(f.durationS), number(f.leq), number(f.lmin), number(f.lmax),
                            number(f.l10), number(f.l50), number(f.l90)});
        }
    SpreadsheetTable sheet = spreadsheetTableFromRows(
        {"start", "weighting", "readings", "duration_s", "leq", "lmin", "lmax", "l10", "l50", "l90"},
        std::move(rows));
    sheet.NumberColumns = {false, false, true, true, true, true, true, true, true, true};
    sheet.SheetName = "Intervals";
    return sheet;
}

bool TfrmDataView::ExportData(const QString &FileName, int DataGroupIndex)
{
    if (GetBusy() || FStore->isEmpty() || FileName.isEmpty())
        return false;

    // The grid's current record is not touched by the export (cells are read from the store),
    // and is put back in case it moved while events were pumped.
    const QPersistentModelIndex current = FdbgData->currentIndex();
    const std::shared_ptr<RecordStore> store = FStore; // see FStore
    LongOperation operation(this, FExporting, FProgressBar, this);
    updatePrintAction();
    SpreadsheetStatus status = SpreadsheetStatus::WriteFailed;
    std::string reason;
    bool nothingToWrite = false;
    operation.Run([&] {
        // All six fields from the first record of the group (or of the table). A group's row
        // list is copied: live appends during the event pumps may grow the store's lists.
        RecordStoreExportOptions options;
        options.DataGroupIndex = DataGroupIndex;
        options.FormatValue = [](double value) {
            char number[kStandardNumberMaxChars];
            const std::size_t n = formatStandardNumber(value, number);
            return TPublicHelper::ConvertNumberLocal(QString::fromLatin1(number, qsizetype(n))).toStdString();
        };
        // The records' calibration offsets are applied to the values (a copy: the readings stay
        // as measured); the reading's time with its UTC offset comes last, the measurement's
        // record on a sheet of its own.
        const SignedAnalysisInput signing = SigningInput();
        Adjustments offsets;
        for (const MeasurementSidecar &r : signing.records)
            offsets.groupOffsetTenths.push_back(r.calibration ? r.calibration->offsetTenths : 0);
        const std::shared_ptr<RecordStore> values =
            offsets.offsets() ? std::make_shared<RecordStore>(adjustStore(*store, offsets).store) : store;
        std::vector<std::string> names;
        for (const QString &n : FChart->LegendNames())
            names.push_back(n.toStdString());
        const SpreadsheetTable measurement = measurementSheet(measurementMetadataRows(signing, names));
        ExportDataSet table = withIsoTimeField(RecordStoreExportDataSet(*values, options), *values,
                                               DataGroupIndex, groupTimeZones(signing));
        if (table.RecordCount == 0) {
            nothingToWrite = true; // no such group, or a group without records
            return;
        }
        operation.Start(table.RecordCount);
        bool alive = true;
        table.CellsOf = [&, cellsOf = table.CellsOf, store, values](std::size_t record,
                                                                    const std::vector<std::size_t> &fields,
                                                                    std::vector<std::string> &cells) {
            cellsOf(record, fields, cells);
            // The window stays alive during a long export (CheckBusy refuses other operations).
            if (alive && operation.Due())
                alive = operation.Progress(record, true);
        };
        const std::string path = QFile::encodeName(FileName).toStdString();
        Outcome<SpreadsheetStatus> written =
            ExportDataSetToXls(table, path, {}, SpreadsheetNaming{!buildFlavour().xlsAsBiff8}.FormatFor(path),
                               {intervalSheet(*values, DataGroupIndex, AnalysisSettings()), measurement});
        status = written.status;
        reason = std::move(written.reason);
    });
    if (!operation.Alive())
        return status == SpreadsheetStatus::Ok; // the window went away while events were pumped
    operation.Finish();
    updatePrintAction();
    if (current.isValid())
        FdbgData->setCurrentIndex(current);
    if (nothingToWrite)
        return false;

    if (operation.Threw() || status != SpreadsheetStatus::Ok) {
        // As Save reports it, with the reason (the system's where the disk or the file refused).
        reportFileError(QStringLiteral("Message.SaveDataFailed"), QStringLiteral("Unable to write to %s"),
                        FileName, operation.Threw() ? operation.What() : QString::fromStdString(reason));
        return false;
    }
    return true;
}

void TfrmDataView::PrintChart()
{
    if (CheckBusy())
        return;
    runPrint([&] {
        PrintChartCommand(FChart->Plot(), [this](const QString &key, const QString &text) {
            return GetLanguages(key, text);
        });
    });
}

void TfrmDataView::runPrint(const std::function<void()> &print)
{
    // Nothing disabled: the print dialogs are modal children of this window.
    LongOperation operation(this, FPrinting, nullptr, nullptr);
    updatePrintAction();
    operation.Run(print);
    if (!operation.Alive())
        return;
    operation.Finish();
    updatePrintAction();
    if (operation.Threw())
        TPublicHelper::MessageBox(GetLanguages(QStringLiteral("Message.PrintFailed"),
                                               QStringLiteral("The printer could not be started.")) +
                                      QStringLiteral("\n(") + operation.What() + QStringLiteral(")"),
                                  MB_OK | MB_ICONERROR);
}

void TfrmDataView::PrintData()
{
    if (CheckBusy())
        return;
    updateGridNow(); // the report reads the grid's model: it must hold every record
    if (FModel->rowCount() == 0)
        return;

    // The grid panel is widened to 700 pixels while the preview runs (as far as the window
    // allows) and its columns get the widths of a 700-pixel grid, the proportions the page
    // fitting uses; panel and columns come back on every way out.
    struct PanelWidthGuard
    {
        QPointer<TfrmDataView> view;
        QList<int> sizes;
        ~PanelWidthGuard()
        {
            if (!view)
                return;
            view->FSplitterLeft->setSizes(sizes);
            view->fitGridColumns();
        }
    } guard{this, FSplitterLeft->sizes()};
    constexpr int kPrintPanelWidth = 700;
    const int total = guard.sizes.value(0) + guard.sizes.value(1);
    FSplitterLeft->setSizes({kPrintPanelWidth, std::max(0, total - kPrintPanelWidth)});
    const QScrollBar *vbar = FdbgData->verticalScrollBar();
    const QHeaderView *indicator = FdbgData->verticalHeader();
    fitGridColumns(kPrintPanelWidth - (vbar->isVisible() ? vbar->width() : 0) -
                   (indicator->isVisible() ? indicator->width() : 0));

    QList<int> widths;
    for (int c = 0; c < RecordTableModel::ColumnCount; ++c)
        widths << FdbgData->columnWidth(c);
    if (std::any_of(widths.cbegin(), widths.cend(), [](int w) { return w <= 0; }))
        widths.clear(); // never laid out: equal widths
    runPrint([&] {
        PreviewReportCommand(
            FModel, FReportTexts, widths, this,
            [this](const QString &key, const QString &text) { return GetLanguages(key, text); });
    });
}
