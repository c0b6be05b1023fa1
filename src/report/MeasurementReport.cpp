#include "report/MeasurementReport.h"

#include "core/DayRecorder.h"
#include "core/NumberText.h"
#include "core/RecordStore.h"
#include "report/PdfTarget.h"
#include "report/ReportPager.h"
#include "report/ReportSigning.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace {

QString tr(const MeasurementReportInput &input, const char *key, const char *english)
{
    const QString k = QLatin1String(key);
    const QString e = QString::fromUtf8(english);
    return input.lookup ? input.lookup(k, e) : e;
}

QString level(const std::optional<double> &v)
{
    return v && std::isfinite(*v) ? QString::number(*v, 'f', 1) : QStringLiteral("-");
}

QString seconds(double s)
{
    // Intervals of whole seconds print without decimals.
    return s == std::floor(s) ? QString::number(qint64(s)) + QStringLiteral(" s")
                              : QString::number(s, 'g', 6) + QStringLiteral(" s");
}

QString when(int64_t t)
{
    if (t == kNoTime)
        return QStringLiteral("-");
    return QString::fromStdString(formatRecordTime(t)).replace(QLatin1Char('T'), QLatin1Char(' '));
}

QString percent(const std::optional<double> &v)
{
    if (!v || !std::isfinite(*v))
        return QStringLiteral("-");
    return *v >= 1.0 || *v == 0.0 ? QString::number(*v, 'f', 2) + QStringLiteral(" %")
                                  : QString::number(*v, 'g', 2) + QStringLiteral(" %");
}

QStringList figureRow(const QString &name, const LevelFigures &f)
{
    return {name,
            QString::number(f.readings),
            reportDurationText(f.durationS),
            level(f.leq),
            level(f.lmin),
            level(f.lmax),
            level(f.l10),
            level(f.l50),
            level(f.l90),
            level(f.sel)};
}

const QColor kColours[] = {QColor(255, 0, 0),   QColor(255, 0, 255), QColor(0, 160, 0),
                           QColor(0, 0, 255),   QColor(0, 160, 160), QColor(160, 160, 0),
                           QColor(0, 128, 128), QColor(0, 128, 0),   QColor(128, 0, 0),
                           QColor(128, 128, 0), QColor(0, 0, 128),   QColor(128, 0, 128)};

} // namespace

QStringList RecorderGapLines(const QString &dayFile, const QString &lineFormat)
{
    const QFileInfo file(dayFile);
    QFile summary(file.dir().filePath(
        QString::fromStdString(recorderSummaryNameOf(QFile::encodeName(file.fileName()).toStdString()))));
    // A summary is a small file; anything larger is not the recorder's.
    if (summary.size() > (1 << 20) || !summary.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const RecorderGap &gap : recorderSummaryGaps(summary.readAll().toStdString())) {
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(gap.startMs).toLocalTime();
        const QDateTime end = QDateTime::fromMSecsSinceEpoch(gap.endMs).toLocalTime();
        lines << lineFormat.arg(file.fileName(), start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                end.toString(QStringLiteral("HH:mm:ss")),
                                reportDurationText(double(gap.endMs - gap.startMs) / 1000.0),
                                QString::fromLatin1(gapCauseText(gap.cause)));
    }
    return lines;
}

ReportSummary BuildReportSummary(const MeasurementReportInput &input, const StoreRecordings &recordings,
                                 const Analysis &a, const Analysis &hourly)
{
    const RecordStore &store = *input.store;
    ReportSummary s;
    s.title = tr(input, "String.ReportTitle", "Measurement report");
    {
        int64_t first = kNoTime, last = kNoTime;
        for (std::size_t r = 0; r < recordings.rowCount(); ++r) {
            const int64_t t = recordings.seconds(r);
            if (t == kNoTime)
                continue;
            first = first == kNoTime ? t : std::min(first, t);
            last = last == kNoTime ? t : std::max(last, t);
        }
        s.subtitle = first == kNoTime ? QString() : when(first) + QStringLiteral("  -  ") + when(last);
    }

    // Files and groups, with their recordings.
    {
        ReportSection files;
        files.heading = tr(input, "String.ReportFiles", "Files and recordings");
        files.header = {
            tr(input, "String.ReportGroup", "Group"),       tr(input, "String.ReportRecording", "Recording"),
            tr(input, "String.ReportStart", "Start"),       tr(input, "String.ReportReadings", "Readings"),
            tr(input, "String.ReportInterval", "Interval"), tr(input, "String.ReportDuration", "Duration")};
        for (int32_t g = 0; g < recordings.groupCount(); ++g) {
            const QString name = g < input.groupNames.size() && !input.groupNames[g].isEmpty()
                                     ? input.groupNames[g]
                                     : QString::number(g + 1);
            const auto rows = store.groupRows(g);
            const auto &recs = recordings.group(g).recordings();
            files.lines << QStringLiteral("%1: %2, %3, %4")
                               .arg(g + 1)
                               .arg(name)
                               .arg(ReportCountText(input.lookup, qint64(rows.size()),
                                                    "String.ReportReadingCount", "%1 reading", "%1 readings"))
                               .arg(ReportCountText(input.lookup, qint64(recs.size()),
                                                    "String.ReportRecordingCount", "%1 recording",
                                                    "%1 recordings"));
            for (std::size_t k = 0; k < recs.size(); ++k) {
                const Recording &rec = recs[k];
                const uint32_t row = rows[rec.first];
                files.rows << QStringList{name,
                                          QString::number(k + 1),
                                          when(recordings.seconds(row)),
                                          QString::number(rec.count),
                                          seconds(rec.interval),
                                          reportDurationText(rec.count * rec.interval)};
            }
        }
        s.sections.push_back(files);
    }
    if (!input.recorderGaps.isEmpty()) {
        ReportSection gaps;
        gaps.heading = tr(input, "String.AnalysisRecorderGaps", "Recorder gaps");
        gaps.lines = input.recorderGaps;
        s.sections.push_back(gaps);
    }

    // Figures per weighting.
    {
        ReportSection figures;
        figures.heading = tr(input, "String.ReportFigures", "Figures per weighting (dB)");
        figures.lines << tr(input, "String.ReportTotal", "All readings: %1, duration %2")
                             .replace(QLatin1String("%1"), QString::number(a.readings))
                             .replace(QLatin1String("%2"), reportDurationText(a.durationS));
        figures.header = {tr(input, "String.ReportWeighting", "Weighting"),
                          tr(input, "String.ReportReadings", "Readings"),
                          tr(input, "String.ReportDuration", "Duration"),
                          QStringLiteral("Leq"),
                          QStringLiteral("Lmin"),
                          QStringLiteral("Lmax"),
                          QStringLiteral("L10"),
                          QStringLiteral("L50"),
                          QStringLiteral("L90"),
                          QStringLiteral("SEL")};
        if (a.a)
            figures.rows << figureRow(QStringLiteral("A"), *a.a);
        if (a.c)
            figures.rows << figureRow(QStringLiteral("C"), *a.c);
        // Several groups (files, meters) also get their own figures: the pooled rows above never
        // stand alone for readings of different sources.
        if (recordings.groupCount() > 1 && (a.a || a.c)) {
            AnalysisOptions options = input.options;
            options.intervalS = 0;
            for (int32_t g = 0; g < recordings.groupCount(); ++g) {
                const Analysis own = analyse(store, recordings, store.groupRows(g), options);
                const QString name = QStringLiteral("%1: ").arg(g + 1);
                if (own.a)
                    figures.rows << figureRow(name + QStringLiteral("A"), *own.a);
                if (own.c)
                    figures.rows << figureRow(name + QStringLiteral("C"), *own.c);
            }
        }
        if (!a.a && !a.c)
            figures.header.clear();
        s.sections.push_back(figures);
    }

    // Exposure and dose.
    {
        ReportSection exposure;
        exposure.heading = tr(input, "String.ReportExposure", "Daily noise exposure (A-weighted)");
        if (a.lex8h) {
            QString verdict;
            const ExposureBand band = exposureBand(*a.lex8h);
            if (band == ExposureBand::Limit)
                verdict =
                    tr(input, "String.ReportAboveLimit", "at or above the exposure limit value (87 dB(A))");
            else if (band == ExposureBand::UpperAction)
                verdict =
                    tr(input, "String.ReportAboveUpper", "at or above the upper action value (85 dB(A))");
            else if (band == ExposureBand::LowerAction)
                verdict =
                    tr(input, "String.ReportAboveLower", "at or above the lower action value (80 dB(A))");
            else
                verdict = tr(input, "String.ReportBelowLower", "below the lower action value (80 dB(A))");
            exposure.lines << QStringLiteral("LEX,8h = %1 dB(A): %2").arg(level(a.lex8h), verdict);
        } else {
            exposure.lines << QStringLiteral("LEX,8h: - (%1)")
                                  .arg(tr(input, "String.ReportNoAWeighted", "no A-weighted readings"));
        }
        exposure.header = {tr(input, "String.ReportValue", "Exposure value"), QStringLiteral("dB(A)"),
                           QStringLiteral("LEX,8h")};
        const auto compare = [&](double value) {
            return !a.lex8h ? QStringLiteral("-")
                            : (exposureValueReached(*a.lex8h, value)
                                   ? tr(input, "String.ReportReached", "reached")
                                   : tr(input, "String.ReportNotReached", "not reached"));
        };
        exposure.rows << QStringList{tr(input, "String.ReportLowerAction", "Lower action value"),
                                     QString::number(kLexLowerAction, 'f', 0), compare(kLexLowerAction)};
        exposure.rows << QStringList{tr(input, "String.ReportUpperAction", "Upper action value"),
                                     QString::number(kLexUpperAction, 'f', 0), compare(kLexUpperAction)};
        exposure.rows << QStringList{tr(input, "String.ReportLimit", "Exposure limit value"),
                                     QString::number(kLexLimit, 'f', 0), compare(kLexLimit)};
        exposure.lines << QStringLiteral("NIOSH: %1, TWA %2 dB(A)    OSHA: %3, TWA %4 dB(A)")
                              .arg(percent(a.nioshDosePct), level(a.nioshTwa), percent(a.oshaDosePct),
                                   level(a.oshaTwa));
        s.sections.push_back(exposure);
    }

    // Day, evening, night.
    {
        ReportSection den;
        den.heading = tr(input, "String.ReportDayNight", "Day, evening and night (A-weighted)");
        const DayPeriods &p = a.periods;
        auto hours = [](int from, int to) {
            return QStringLiteral("%1:00-%2:00")
                .arg(from, 2, 10, QLatin1Char('0'))
                .arg(to, 2, 10, QLatin1Char('0'));
        };
        den.header = {tr(input, "String.ReportPeriod", "Period"), tr(input, "String.ReportHours", "Hours"),
                      QStringLiteral("dB(A)")};
        den.rows << QStringList{QStringLiteral("Lday"), hours(p.day, p.evening), level(a.lday)};
        den.rows << QStringList{QStringLiteral("Levening"), hours(p.evening, p.night), level(a.levening)};
        den.rows << QStringList{QStringLiteral("Lnight"), hours(p.night, p.day), level(a.lnight)};
        den.rows << QStringList{QStringLiteral("Lden"), QStringLiteral("24 h"), level(a.lden)};
        s.sections.push_back(den);
    }

    // Events.
    {
        ReportSection events;
        events.heading = tr(input, "String.ReportEvents", "Events at or above %1 dB")
                             .replace(QLatin1String("%1"), QString::number(a.threshold, 'f', 1));
        events.lines << ReportCountText(input.lookup, qint64(a.events.size()), "String.ReportEventCount",
                                        "%1 event, %2 above the threshold",
                                        "%1 events, %2 above the threshold")
                            .replace(QLatin1String("%2"), reportDurationText(a.timeAboveS));
        if (!a.events.empty()) {
            events.header = {tr(input, "String.ReportStart", "Start"),
                             tr(input, "String.ReportWeighting", "Weighting"),
                             tr(input, "String.ReportReadings", "Readings"),
                             tr(input, "String.ReportDuration", "Duration"),
                             QStringLiteral("Lmax"),
                             QStringLiteral("Leq"),
                             QStringLiteral("SEL")};
            for (const Event &e : a.events)
                events.rows << QStringList{when(e.start),
                                           QString(QLatin1Char(e.weighting)),
                                           QString::number(e.readings),
                                           reportDurationText(e.durationS),
                                           level(e.lmax),
                                           level(e.leq),
                                           level(e.sel)};
        }
        s.sections.push_back(events);
    }

    // Hourly table.
    {
        ReportSection hours;
        hours.heading = tr(input, "String.ReportHourly", "Hourly levels (dB)");
        hours.header = {tr(input, "String.ReportHour", "Hour"),
                        tr(input, "String.ReportReadings", "Readings"),
                        QStringLiteral("LAeq"),
                        QStringLiteral("LAmax"),
                        QStringLiteral("LA90"),
                        QStringLiteral("LCeq"),
                        QStringLiteral("LCmax")};
        for (const IntervalFigures &i : hourly.intervals)
            hours.rows << QStringList{when(i.start),
                                      QString::number(i.readings),
                                      i.a ? level(i.a->leq) : QStringLiteral("-"),
                                      i.a ? level(i.a->lmax) : QStringLiteral("-"),
                                      i.a ? level(i.a->l90) : QStringLiteral("-"),
                                      i.c ? level(i.c->leq) : QStringLiteral("-"),
                                      i.c ? level(i.c->lmax) : QStringLiteral("-")};
        if (hours.rows.isEmpty()) {
            hours.header.clear();
            hours.lines << tr(input, "String.ReportNoTimes", "No reading has a date and time.");
        }
        s.sections.push_back(hours);
    }
    return s;
}

ReportChartData BuildReportChart(const MeasurementReportInput &input, const StoreRecordings &recordings,
                                 const Analysis &analysis)
{
    const RecordStore &store = *input.store;
    ReportChartData chart;
    chart.title = tr(input, "String.ChartTitle", "Data Analysis");
    chart.valueLabel = tr(input, "String.ChartLeftAxisTitle", "SPL        (Unit:  dB)");
    chart.threshold = analysis.threshold;
    chart.showThreshold = !analysis.events.empty();
    for (int32_t g = 0; g < recordings.groupCount(); ++g) {
        ReportChartData::Line line;
        line.name = g < input.groupNames.size() ? input.groupNames[g] : QString();
        line.colour = g < input.groupColours.size() ? input.groupColours[g]
                                                    : kColours[std::size_t(g) % std::size(kColours)];
        const auto rows = store.groupRows(g);
        for (const Recording &rec : recordings.group(g).recordings()) {
            std::vector<QPointF> run;
            run.reserve(rec.count);
            for (uint32_t i = rec.first; i < rec.first + rec.count; ++i) {
                const uint32_t row = rows[i];
                const int64_t t = recordings.seconds(row);
                if (t == kNoTime)
                    continue; // a reading without a time has no place on a time axis
                run.emplace_back(double(t), store.meaValue(row));
            }
            if (!run.empty())
                line.runs.push_back(std::move(run));
        }
        chart.lines.push_back(std::move(line));
    }
    for (const Event &e : analysis.events) {
        const int64_t first = recordings.seconds(e.firstRow);
        const int64_t last = recordings.seconds(e.lastRow);
        if (first != kNoTime && last != kNoTime)
            chart.shaded.emplace_back(double(first), double(last) + recordings.durationOf(e.lastRow));
    }
    return chart;
}

int PaintMeasurementReport(QPainter &painter, QPagedPaintDevice &device, QSizeF area,
                           const MeasurementReportInput &original)
{
    if (!original.store)
        return -1;
    // With a signing record the report is of the readings after offset and exclusions.
    std::optional<ReportSigning> signing;
    SignedAnalysisInput signingInput;
    MeasurementReportInput input = original;
    if (original.signing) {
        signingInput = *original.signing;
        signingInput.options = original.options;
        signingInput.options.intervalS = 0;
        signing = PrepareReportSigning(*original.store, signingInput);
        input.store = &signing->adjusted.store;
    }
    const StoreRecordings recordings(*input.store);
    AnalysisOptions options = input.options;
    options.intervalS = 0;
    const Analysis analysis = analyse(*input.store, recordings, options);
    options.intervalS = 3600;
    const Analysis hourly = analyse(*input.store, recordings, options);
    ReportSummary summary = BuildReportSummary(input, recordings, analysis, hourly);
    if (signing) {
        // The measurement, calibration, exclusions, as measured / with exclusions and LEX,8h with
        // U, after the list of files.
        const std::vector<ReportSection> sections =
            BuildSigningSections(*signing, signingInput, input.groupNames, input.lookup);
        summary.sections.insert(summary.sections.begin() +
                                    std::min<std::ptrdiff_t>(1, std::ptrdiff_t(summary.sections.size())),
                                sections.begin(), sections.end());
    }
    const ReportChartData chart = BuildReportChart(input, recordings, analysis);
    StoreTableModel plain(input.store, ReadingColumnTitles(input.lookup));
    const QAbstractItemModel *tableModel = input.table ? input.table : &plain;
    const QSizeF body = ReportPager(device, area).area();
    const ReportTablePart table(device, body, tableModel, input.table ? input.columnWidths : QList<int>{});

    // The parts in order, each from a new page; run once to count the pages, once to paint.
    const auto parts = [&](ReportPager &pager) {
        if (!PaintReportSummary(pager, summary))
            return false;
        // The chart on a page of its own, as wide as the page and at most three quarters as high.
        if (!pager.newPage())
            return false;
        if (QPainter *p = pager.painter()) {
            const QRectF chartRect(0, 0, body.width(), std::min(body.height(), body.width() * 0.75));
            PaintReportChart(*p, chartRect, chart);
        }
        if (table.pageCount() == 0)
            return true;
        return pager.newPage() && table.paint(pager);
    };
    ReportPager counter(device, area);
    if (!parts(counter))
        return -1;
    const int pages = counter.finish();

    ReportFooter footer;
    footer.pageOf = tr(input, "String.ReportPageOf", "Page %1 of %2");
    footer.right = input.tableTexts.footerRight();
    ReportPager pager(painter, device, area, footer, pages);
    if (!parts(pager))
        return -1;
    return pager.finish();
}

Outcome<PdfFileStatus, QString> WriteMeasurementReportPdf(const QString &fileName,
                                                          const MeasurementReportInput &input)
{
    return WritePdfFile(
        fileName, tr(input, "String.ReportTitle", "Measurement report"), 150, [&](QPdfWriter &writer) {
            QPainter painter;
            if (!painter.begin(&writer))
                return false;
            const QSizeF area = writer.pageLayout().paintRectPixels(writer.resolution()).size();
            const int pages = PaintMeasurementReport(painter, writer, area, input);
            return painter.end() && pages > 0;
        });
}

// ---------------------------------------------------------------------------------------------

QStringList ReadingColumnTitles(const ReportLookup &lookup)
{
    static const char *const fields[][2] = {{"RecNo", "No."},
                                            {"MeaValue", "Level (dB)"},
                                            {"Weight", "Weighting"},
                                            {"Time", "Time"},
                                            {"Date", "Date"}};
    QStringList titles;
    for (const auto &field : fields) {
        const QString key = QStringLiteral("String.Grid%1ColTitle").arg(QLatin1String(field[0]));
        const QString english = QLatin1String(field[1]);
        titles << (lookup ? lookup(key, english) : english);
    }
    return titles;
}

StoreTableModel::StoreTableModel(const RecordStore *store, QStringList titles, QObject *parent)
    : QAbstractTableModel(parent), m_store(store), m_titles(std::move(titles))
{
}

int StoreTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_store ? 0 : m_store->recordCount();
}

int StoreTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 5;
}

QVariant StoreTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_store || index.row() >= m_store->recordCount())
        return {};
    const std::size_t row = std::size_t(index.row());
    if (role == Qt::TextAlignmentRole)
        return index.column() <= 1 ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    auto text = [](std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); };
    switch (index.column()) {
    case 0:
        return m_store->recNo(row);
    case 1:
        return QString::fromStdString(formatStandardNumber(m_store->meaValue(row)));
    case 2:
        return text(m_store->weight(row));
    case 3:
        return text(m_store->time(row));
    case 4:
        return text(m_store->date(row));
    }
    return {};
}

QVariant StoreTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= m_titles.size())
        return {};
    return m_titles[section];
}

QString ReportCountText(const ReportLookup &lookup, qint64 n, const char *key, const char *englishOne,
                        const char *englishMany)
{
    QString k = QLatin1String(key);
    if (n == 1)
        k += QStringLiteral("One");
    const QString english = QString::fromUtf8(n == 1 ? englishOne : englishMany);
    QString text = lookup ? lookup(k, english) : english;
    return text.replace(QLatin1String("%1"), QString::number(n));
}

QString reportDurationText(double seconds)
{
    const qint64 total = qint64(std::llround(seconds));
    QString clock = QStringLiteral("%1:%2:%3")
                        .arg(total / 3600 % 24)
                        .arg(total / 60 % 60, 2, 10, QLatin1Char('0'))
                        .arg(total % 60, 2, 10, QLatin1Char('0'));
    if (total < 86400)
        return QStringLiteral("%1:%2:%3")
            .arg(total / 3600)
            .arg(total / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(total % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 d ").arg(total / 86400) + clock;
}
