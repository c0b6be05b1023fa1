// The data view's measurement records (NAME.kvd.json beside each file): read with the file,
// written beside it by Save, edited in the calibration dialog and by marking table rows, and
// summed up in a line under the chart (as measured / with exclusions, calibration verdict,
// LEX,8h with its uncertainty). The report and the workbook export take them from SigningInput().
#include "dataview/ufrmDataView.h"

#include "dataview/CalibrationDialog.h"
#include "forms/uPublic.h"

#include <QAction>
#include <QBoxLayout>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// Readings appended live refresh the summary at most this often: it analyses the whole store.
constexpr int kSigningRefreshMs = 5000;

QString level(const std::optional<double> &v)
{
    return v && std::isfinite(*v) ? QString::number(*v, 'f', 1) : QStringLiteral("-");
}

} // namespace

void TfrmDataView::buildSigning(QBoxLayout *, QSplitter *chartSplitter)
{
    // A row of its own under the analysis panel: the summary, then the two commands (the chart's
    // button bar keeps its width, and with it the grid beside it).
    auto *row = new QWidget(chartSplitter);
    row->setObjectName(QStringLiteral("pnlSigning"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 2, 4, 2);
    FlblSigning = new QLabel(row);
    FlblSigning->setObjectName(QStringLiteral("lblSigning"));
    FlblSigning->setWordWrap(true);
    FlblSigning->setTextFormat(Qt::PlainText);
    FlblSigning->setMinimumWidth(80);
    layout->addWidget(FlblSigning, 1);
    auto *actCalibration = makeAction("actCalibration", QStringLiteral("Calibration"));
    auto *actMark = makeAction("actMark", QStringLiteral("Mark"));
    for (QAction *action : {actCalibration, actMark}) {
        auto *b = new QToolButton(row);
        b->setObjectName(QLatin1String(action == actCalibration ? "btnCalibration" : "btnMark"));
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setFixedHeight(26);
        b->setMinimumWidth(64);
        layout->addWidget(b);
    }
    connect(actCalibration, &QAction::triggered, this, [this] { EditCalibration(); });
    connect(actMark, &QAction::triggered, this, [this] { MarkSelectedRows(); });
    chartSplitter->addWidget(row);
    chartSplitter->setStretchFactor(chartSplitter->indexOf(row), 0);

    FSigningTimer = new QTimer(this);
    FSigningTimer->setSingleShot(true);
    FSigningTimer->setInterval(kSigningRefreshMs);
    connect(FSigningTimer, &QTimer::timeout, this, [this] { refreshSigning(); });
    // Appends and opened files reach the summary through the statistics' refresh points.
    connect(this, &TfrmDataView::RecordsCleared, this, [this] { refreshSigning(); });
    refreshSigning();
}

MeasurementSidecar TfrmDataView::MeasurementRecord(int group) const
{
    return group >= 0 && std::size_t(group) < FRecords.size() ? FRecords[std::size_t(group)]
                                                              : MeasurementSidecar{};
}

void TfrmDataView::SetMeasurementRecord(int group, const MeasurementSidecar &record)
{
    if (group < 0)
        return;
    if (FRecords.size() <= std::size_t(group))
        FRecords.resize(std::size_t(group) + 1);
    FRecords[std::size_t(group)] = record;
    refreshSigning();
}

SignedAnalysisInput TfrmDataView::SigningInput() const
{
    SignedAnalysisInput input;
    for (int32_t g = 0; g < FStore->groupCount(); ++g)
        input.records.push_back(MeasurementRecord(g));
    input.options = AnalysisSettings();
    input.options.intervalS = 0;
    return input;
}

void TfrmDataView::loadMeasurementRecord(int group, const QString &fileName)
{
    const std::string path = sidecarPathOf(QFile::encodeName(fileName).toStdString());
    const SidecarReadResult read = readSidecar(path);
    SetMeasurementRecord(group, read.ok() ? read.sidecar : MeasurementSidecar{});
    if (read.ok() || read.status == SidecarStatus::Missing)
        return;
    // The readings open as they are; the record stays untouched until a save asks.
    QString text =
        GetLanguages(QStringLiteral("Message.RecordUnreadable"),
                     QStringLiteral("The measurement's record %s cannot be read (%r). The readings are "
                                    "shown without its calibration and markers."));
    text.replace(QStringLiteral("%s"), QDir::toNativeSeparators(QFile::decodeName(path.c_str())));
    text.replace(QStringLiteral("%r"), QString::fromStdString(read.reason));
    TPublicHelper::MessageBox(text, MB_OK | MB_ICONWARNING);
}

void TfrmDataView::saveMeasurementRecord(const QString &fileName, int group)
{
    // One group: its record. All groups in one file: the first record that says anything, with
    // the markers of every group (their times are the readings' own).
    MeasurementSidecar record = MeasurementRecord(group);
    if (group < 0) {
        for (int32_t g = 0; g < FStore->groupCount(); ++g) {
            const MeasurementSidecar r = MeasurementRecord(g);
            if (record.empty() && !r.empty())
                record = r;
            else
                record.markers.insert(record.markers.end(), r.markers.begin(), r.markers.end());
        }
    }
    const std::string path = sidecarPathOf(QFile::encodeName(fileName).toStdString());
    const SidecarReadResult existing = readSidecar(path);
    // Nothing to say and nothing there: no file. A record there described the file just
    // replaced, so it is replaced too (emptied when the view has nothing for it).
    if (record.empty() && existing.status == SidecarStatus::Missing)
        return;
    bool replaceUnreadable = false;
    if (existing.status != SidecarStatus::Ok && existing.status != SidecarStatus::Missing) {
        QString text =
            GetLanguages(QStringLiteral("Message.RecordReplacePrompt"),
                         QStringLiteral("The measurement's record %s cannot be read (%r). Replace it?"));
        text.replace(QStringLiteral("%s"), QDir::toNativeSeparators(QFile::decodeName(path.c_str())));
        text.replace(QStringLiteral("%r"), QString::fromStdString(existing.reason));
        if (TPublicHelper::MessageBox(text, MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        replaceUnreadable = true;
    }
    const Outcome<SidecarStatus> written = writeSidecar(path, record, replaceUnreadable);
    if (!written)
        reportFileError(QStringLiteral("Message.SaveDataFailed"), QStringLiteral("Unable to write to %s"),
                        QFile::decodeName(path.c_str()), QString::fromStdString(written.reason));
}

bool TfrmDataView::EditCalibration()
{
    if (CheckBusy())
        return false;
    const QModelIndex current = FdbgData->currentIndex();
    const int group = current.isValid() && current.row() < FStore->recordCount()
                          ? FStore->dataGroupIndex(std::size_t(current.row()))
                          : 0;
    TfrmCalibration dialog(
        MeasurementRecord(group),
        [this](const QString &key, const QString &text) { return GetLanguages(key, text); }, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    SetMeasurementRecord(group, dialog.record());
    return true;
}

bool TfrmDataView::MarkRows(int first, int last, const QString &label, const QString &reason, bool exclude)
{
    if (first < 0 || last < first || last >= FStore->recordCount())
        return false;
    const StoreRecordings recordings(*FStore);
    const int64_t start = recordings.seconds(std::size_t(first));
    const int64_t end = recordings.seconds(std::size_t(last));
    if (start == kNoTime || end == kNoTime || end < start)
        return false;
    Marker m;
    m.label = label.toStdString();
    m.reason = reason.toStdString();
    m.start = start;
    // The last reading lasts its recording's interval: the range ends after it.
    m.end = end + std::max<int64_t>(1, int64_t(std::ceil(recordings.durationOf(std::size_t(last)))));
    m.exclude = exclude;
    const int group = FStore->dataGroupIndex(std::size_t(first));
    MeasurementSidecar record = MeasurementRecord(group);
    record.markers.push_back(std::move(m));
    SetMeasurementRecord(group, record);
    return true;
}

bool TfrmDataView::MarkSelectedRows()
{
    if (CheckBusy())
        return false;
    const QModelIndexList rows = FdbgData->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return false;
    int first = rows.front().row(), last = first;
    for (const QModelIndex &i : rows) {
        first = std::min(first, i.row());
        last = std::max(last, i.row());
    }
    const QString range = QStringLiteral("%1 - %2 (%3)")
                              .arg(QString::fromUtf8(FStore->time(std::size_t(first)).data(),
                                                     qsizetype(FStore->time(std::size_t(first)).size())),
                                   QString::fromUtf8(FStore->time(std::size_t(last)).data(),
                                                     qsizetype(FStore->time(std::size_t(last)).size())))
                              .arg(last - first + 1);
    TfrmMarker dialog(
        range, [this](const QString &key, const QString &text) { return GetLanguages(key, text); }, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    return MarkRows(first, last, dialog.label(), dialog.reason(), dialog.exclude());
}

QString TfrmDataView::SigningSummary() const
{
    return FlblSigning ? FlblSigning->text() : QString();
}

void TfrmDataView::refreshSigning()
{
    if (!FlblSigning)
        return;
    const SignedAnalysisInput input = SigningInput();
    const bool anything = std::any_of(input.records.begin(), input.records.end(),
                                      [](const MeasurementSidecar &r) { return !r.empty(); });
    auto tr = [this](const char *key, const char *english) {
        return const_cast<TfrmDataView *>(this)->GetLanguages(QLatin1String(key), QString::fromUtf8(english));
    };
    if (FStore->isEmpty() || !anything) {
        FlblSigning->setText(tr("String.SigningNone", "As measured: no calibration or markers recorded."));
        return;
    }
    const SignedAnalysis s = signedAnalysis(*FStore, input);
    QStringList parts;
    const QString verdict = s.verdict == CalibrationVerdict::Valid ? tr("String.ReportValid", "valid")
                            : s.verdict == CalibrationVerdict::Drifted
                                ? tr("String.ReportInvalid", "INVALID")
                                : tr("String.ReportNotChecked", "not checked");
    parts << tr("String.ReportCalibration", "Calibration") + QStringLiteral(": ") + verdict +
                 QStringLiteral(" (") +
                 QString::fromStdString(offsetText(int(std::lround(s.adjustments.offsetOfGroup(0) * 10)))) +
                 QStringLiteral(")");
    parts
        << tr("String.ReportExclusions", "Exclusions") +
               QStringLiteral(": %1 / %2").arg(s.analysis.exclusions.size()).arg(s.analysis.excludedReadings);
    const Analysis &m = s.analysis.asMeasured;
    const Analysis &w = s.analysis.withExclusions;
    parts << QStringLiteral("LAeq %1 / %2 dB(A)")
                 .arg(level(m.a ? m.a->leq : std::nullopt), level(w.a ? w.a->leq : std::nullopt));
    parts << QStringLiteral("LEX,8h %1 / %2 dB(A)").arg(level(m.lex8h), level(w.lex8h));
    if (s.exposure.expandedU)
        parts << QStringLiteral("U %1 dB, LEX,8h + U %2 dB(A)")
                     .arg(level(s.exposure.expandedU), level(s.exposure.lexPlusU()));
    FlblSigning->setText(tr("String.ReportAsMeasuredHeading", "As measured / with exclusions (dB)") +
                         QStringLiteral(": ") + parts.join(QStringLiteral("   ")));
    FlblSigning->setStyleSheet(s.verdict == CalibrationVerdict::Drifted ? QStringLiteral("color: #c00000")
                                                                        : QString());
}
