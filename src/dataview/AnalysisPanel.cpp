#include "dataview/AnalysisPanel.h"

#include "forms/uPublic.h"
#include "report/MeasurementReport.h"

#include <QAbstractTableModel>
#include <QBoxLayout>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>

#include <cmath>
#include <utility>

// A read-only table of texts computed on demand from the analysis the panel holds: an events
// list or interval table of a week of readings has tens of thousands of rows.
class AnalysisTableModel : public QAbstractTableModel
{
public:
    using Cell = std::function<QString(int row, int column)>;
    explicit AnalysisTableModel(QObject *parent) : QAbstractTableModel(parent) {}

    void setHeader(const QStringList &header)
    {
        if (header.size() != m_header.size()) {
            beginResetModel();
            m_header = header;
            endResetModel();
            return;
        }
        m_header = header;
        if (!header.isEmpty())
            emit headerDataChanged(Qt::Horizontal, 0, int(header.size()) - 1);
    }
    void setRows(int rows, Cell cell)
    {
        beginResetModel();
        m_rows = rows;
        m_cell = std::move(cell);
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_header.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows || !m_cell)
            return {};
        if (role == Qt::TextAlignmentRole)
            return int((index.column() == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
        if (role != Qt::DisplayRole)
            return {};
        return m_cell(index.row(), index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < m_header.size())
            return m_header[section];
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    QStringList m_header;
    int m_rows = 0;
    Cell m_cell;
};

namespace {

QString localFixed(double v, int decimals)
{
    return TPublicHelper::ConvertNumberLocal(QString::number(v, 'f', decimals));
}

QString levelText(const std::optional<double> &v)
{
    return v && std::isfinite(*v) ? localFixed(*v, 1) : QStringLiteral("-");
}

QString levelWithUnit(const std::optional<double> &v, const char *unit)
{
    return v && std::isfinite(*v) ? localFixed(*v, 1) + QLatin1Char(' ') + QLatin1String(unit)
                                  : QStringLiteral("-");
}

QString doseText(const std::optional<double> &v)
{
    if (!v || !std::isfinite(*v))
        return QStringLiteral("-");
    // Small doses keep two significant digits instead of showing 0.00 %.
    if (*v >= 1.0 || *v == 0.0)
        return localFixed(*v, 2) + QStringLiteral(" %");
    return TPublicHelper::ConvertNumberLocal(QString::number(*v, 'g', 2)) + QStringLiteral(" %");
}

QString timeText(int64_t t)
{
    if (t == kNoTime)
        return QStringLiteral("-");
    return QString::fromStdString(formatRecordTime(t)).replace(QLatin1Char('T'), QLatin1Char(' '));
}

QString weightingText(char weighting)
{
    return weighting == 'C' ? QStringLiteral("dB(C)") : QStringLiteral("dB(A)");
}

QString hours(int from, int to)
{
    return QStringLiteral("%1:00-%2:00").arg(from, 2, 10, QLatin1Char('0')).arg(to, 2, 10, QLatin1Char('0'));
}

QTableView *makeTable(QWidget *parent, const char *name, QAbstractItemModel *model)
{
    auto *t = new QTableView(parent);
    t->setObjectName(QLatin1String(name));
    t->setModel(model);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setWordWrap(false);
    t->verticalHeader()->hide();
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    t->verticalHeader()->setDefaultSectionSize(18);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->horizontalHeader()->setStretchLastSection(false);
    return t;
}

// The English texts of the keys the panel shows (those of the measurement report where it has one).
struct Text
{
    const char *key;
    const char *english;
};
constexpr Text kFiguresTab{"String.AnalysisFigures", "Figures"};
constexpr Text kEventsTab{"String.AnalysisEvents", "Events"};
constexpr Text kIntervalsTab{"String.AnalysisIntervals", "Intervals"};
constexpr Text kGapsTab{"String.AnalysisRecorderGaps", "Recorder gaps"};
constexpr Text kThreshold{"String.AnalysisThreshold", "Threshold"};
constexpr Text kPeriods{"String.AnalysisPeriods", "Day, evening, night from (h)"};
constexpr Text kInterval{"String.ReportInterval", "Interval"};
constexpr Text kStart{"String.ReportStart", "Start"};
constexpr Text kWeighting{"String.ReportWeighting", "Weighting"};
constexpr Text kReadings{"String.ReportReadings", "Readings"};
constexpr Text kDuration{"String.ReportDuration", "Duration"};
constexpr Text kTotal{"String.ReportTotal", "All readings: %1, duration %2"};
constexpr Text kAboveLimit{"String.ReportAboveLimit", "at or above the exposure limit value (87 dB(A))"};
constexpr Text kAboveUpper{"String.ReportAboveUpper", "at or above the upper action value (85 dB(A))"};
constexpr Text kAboveLower{"String.ReportAboveLower", "at or above the lower action value (80 dB(A))"};
constexpr Text kBelowLower{"String.ReportBelowLower", "below the lower action value (80 dB(A))"};
constexpr Text kNoAWeighted{"String.ReportNoAWeighted", "no A-weighted readings"};
constexpr Text kLowerAction{"String.ReportLowerAction", "Lower action value"};
constexpr Text kUpperAction{"String.ReportUpperAction", "Upper action value"};
constexpr Text kLimit{"String.ReportLimit", "Exposure limit value"};
constexpr Text kReached{"String.ReportReached", "reached"};
constexpr Text kNotReached{"String.ReportNotReached", "not reached"};
constexpr Text kNioshDose{"String.StatsNioshDose", "NIOSH dose"};
constexpr Text kNioshTwa{"String.StatsNioshTwa", "NIOSH TWA"};
constexpr Text kOshaDose{"String.StatsOshaDose", "OSHA dose"};
constexpr Text kOshaTwa{"String.StatsOshaTwa", "OSHA TWA"};
constexpr Text kEventsTitle{"String.ReportEvents", "Events at or above %1 dB"};
constexpr Text kEventCount{"String.ReportEventCount", "%1 events, %2 above the threshold"};
constexpr Text kIntervalChoices[] = {{"String.AnalysisInterval1m", "1 min"},
                                     {"String.AnalysisInterval5m", "5 min"},
                                     {"String.AnalysisInterval15m", "15 min"},
                                     {"String.AnalysisInterval1h", "1 h"},
                                     {"String.AnalysisInterval1d", "1 day"}};
static_assert(std::size(kIntervalChoices) == std::size(kIntervalWidths));
constexpr int kDefaultIntervalChoice = 3; // 1 h

// A page of the panel's tabs with its column layout (the caption comes with the language).
QVBoxLayout *addPage(QTabWidget *tabs, const char *name)
{
    auto *page = new QWidget(tabs);
    page->setObjectName(QLatin1String(name));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);
    tabs->addTab(page, QString());
    return layout;
}

} // namespace

AnalysisPanel::AnalysisPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlAnalysis"));
    FLookup = [](const QString &, const QString &text) { return text; };
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 2, 0, 0);
    FTabs = new QTabWidget(this);
    FTabs->setObjectName(QStringLiteral("tabAnalysis"));
    FTabs->setDocumentMode(true);
    outer->addWidget(FTabs);

    // The set of records, beside the page tabs.
    auto *corner = new QWidget(FTabs);
    auto *cornerLayout = new QHBoxLayout(corner);
    cornerLayout->setContentsMargins(4, 0, 4, 2);
    FlblScope = new QLabel(corner);
    FlblScope->setObjectName(QStringLiteral("lblStatisticsScope"));
    FcboScope = new QComboBox(corner);
    FcboScope->setObjectName(QStringLiteral("cboStatisticsScope"));
    FcboScope->addItems({QStringLiteral("Whole view"), QStringLiteral("Selected group"),
                         QStringLiteral("Visible chart range"), QStringLiteral("Table selection")});
    // Figures per group unless the user asks for more: a view may hold several meters' readings.
    FcboScope->setCurrentIndex(int(StatisticsScope::SelectedGroup));
    connect(FcboScope, &QComboBox::currentIndexChanged, this, [this] { emit scopeChanged(); });
    cornerLayout->addWidget(FlblScope);
    cornerLayout->addWidget(FcboScope);
    FTabs->setCornerWidget(corner, Qt::TopRightCorner);

    // Figures per weighting, exposure, dose, day/evening/night.
    auto *figuresLayout = addPage(FTabs, "tshFigures");
    QWidget *figures = figuresLayout->parentWidget();
    FWeightings = new AnalysisTableModel(this);
    FgrdWeightings = makeTable(figures, "grdWeightings", FWeightings);
    FgrdWeightings->setSelectionMode(QAbstractItemView::NoSelection);
    FgrdWeightings->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    figuresLayout->addWidget(FgrdWeightings);
    auto label = [figures, figuresLayout](const char *name) {
        auto *l = new QLabel(figures);
        l->setObjectName(QLatin1String(name));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        figuresLayout->addWidget(l);
        return l;
    };
    FlblTotal = label("lblTotal");
    FlblLex = label("lblLex");
    FlblActionValues = label("lblActionValues");
    FlblDose = label("lblDose");
    FlblDayNight = label("lblDayNight");
    auto *periodsRow = new QHBoxLayout;
    FlblPeriods = new QLabel(figures);
    FlblPeriods->setObjectName(QStringLiteral("lblPeriods"));
    FedtPeriods = new QLineEdit(periodsText(FPeriods), figures);
    FedtPeriods->setObjectName(QStringLiteral("edtPeriods"));
    FedtPeriods->setMaximumWidth(90);
    connect(FedtPeriods, &QLineEdit::editingFinished, this, [this] { periodsEdited(); });
    periodsRow->addWidget(FlblPeriods);
    periodsRow->addWidget(FedtPeriods);
    periodsRow->addStretch(1);
    figuresLayout->addLayout(periodsRow);
    figuresLayout->addStretch(1);

    // Events.
    auto *eventsLayout = addPage(FTabs, "tshEvents");
    QWidget *events = eventsLayout->parentWidget();
    auto *eventsRow = new QHBoxLayout;
    FlblThreshold = new QLabel(events);
    FlblThreshold->setObjectName(QStringLiteral("lblThreshold"));
    FedtThreshold = new QDoubleSpinBox(events);
    FedtThreshold->setObjectName(QStringLiteral("edtThreshold"));
    FedtThreshold->setRange(0.0, 200.0);
    FedtThreshold->setDecimals(1);
    FedtThreshold->setSuffix(QStringLiteral(" dB"));
    FedtThreshold->setValue(AnalysisOptions{}.threshold);
    FedtThreshold->setKeyboardTracking(false); // one new analysis per value, not per key
    connect(FedtThreshold, &QDoubleSpinBox::valueChanged, this, [this] { emit optionsChanged(); });
    FlblEvents = new QLabel(events);
    FlblEvents->setObjectName(QStringLiteral("lblEvents"));
    eventsRow->addWidget(FlblThreshold);
    eventsRow->addWidget(FedtThreshold);
    eventsRow->addSpacing(12);
    eventsRow->addWidget(FlblEvents, 1);
    eventsLayout->addLayout(eventsRow);
    FEvents = new AnalysisTableModel(this);
    FgrdEvents = makeTable(events, "grdEvents", FEvents);
    connect(FgrdEvents, &QTableView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            emit eventChosen(index.row());
    });
    eventsLayout->addWidget(FgrdEvents, 1);

    // Interval table.
    auto *intervalsLayout = addPage(FTabs, "tshIntervals");
    QWidget *intervals = intervalsLayout->parentWidget();
    auto *intervalRow = new QHBoxLayout;
    FlblInterval = new QLabel(intervals);
    FlblInterval->setObjectName(QStringLiteral("lblInterval"));
    FcboInterval = new QComboBox(intervals);
    FcboInterval->setObjectName(QStringLiteral("cboInterval"));
    for (const Text &t : kIntervalChoices)
        FcboInterval->addItem(QLatin1String(t.english));
    FcboInterval->setCurrentIndex(kDefaultIntervalChoice);
    connect(FcboInterval, &QComboBox::currentIndexChanged, this, [this] { emit optionsChanged(); });
    intervalRow->addWidget(FlblInterval);
    intervalRow->addWidget(FcboInterval);
    intervalRow->addStretch(1);
    intervalsLayout->addLayout(intervalRow);
    FIntervals = new AnalysisTableModel(this);
    FgrdIntervals = makeTable(intervals, "grdIntervals", FIntervals);
    FgrdIntervals->setSelectionMode(QAbstractItemView::NoSelection);
    intervalsLayout->addWidget(FgrdIntervals, 1);

    // The recorder's gaps of the opened day files.
    auto *gapsLayout = addPage(FTabs, "tshRecorderGaps");
    FmemGaps = new QPlainTextEdit(gapsLayout->parentWidget());
    FmemGaps->setObjectName(QStringLiteral("memRecorderGaps"));
    FmemGaps->setReadOnly(true);
    gapsLayout->addWidget(FmemGaps, 1);
    FTabs->setTabVisible(3, false);

    applyLanguage(FLookup);
}

AnalysisPanel::~AnalysisPanel() = default;

void AnalysisPanel::applyLanguage(const Lookup &lookup)
{
    FLookup = lookup;
    auto tr = [this](const Text &t) { return FLookup(QLatin1String(t.key), QString::fromUtf8(t.english)); };
    FlblScope->setText(lookup(QStringLiteral("String.StatsScopeTitle"), QStringLiteral("Statistics of")));
    const char *const scopes[][2] = {{"String.StatsScopeView", "Whole view"},
                                     {"String.StatsScopeGroup", "Selected group"},
                                     {"String.StatsScopeVisible", "Visible chart range"},
                                     {"String.StatsScopeSelection", "Table selection"}};
    for (int i = 0; i < 4; ++i)
        FcboScope->setItemText(i, lookup(QLatin1String(scopes[i][0]), QLatin1String(scopes[i][1])));
    FTabs->setTabText(0, tr(kFiguresTab));
    FTabs->setTabText(1, tr(kEventsTab));
    FTabs->setTabText(2, tr(kIntervalsTab));
    FTabs->setTabText(3, tr(kGapsTab));
    FlblThreshold->setText(tr(kThreshold));
    FlblPeriods->setText(tr(kPeriods));
    FlblInterval->setText(tr(kInterval));
    for (int i = 0; i < int(std::size(kIntervalChoices)); ++i)
        FcboInterval->setItemText(i, tr(kIntervalChoices[i]));

    // Symbols (Leq, L10, SEL) read the same in every language.
    FWeightings->setHeader({tr(kWeighting), tr(kReadings), tr(kDuration), QStringLiteral("Leq"),
                            QStringLiteral("Lmin"), QStringLiteral("Lmax"), QStringLiteral("L10"),
                            QStringLiteral("L50"), QStringLiteral("L90"), QStringLiteral("SEL")});
    FEvents->setHeader({tr(kStart), tr(kWeighting), tr(kReadings), tr(kDuration), QStringLiteral("Lmax"),
                        QStringLiteral("Leq"), QStringLiteral("SEL")});
    FIntervals->setHeader({tr(kStart), tr(kWeighting), tr(kReadings), tr(kDuration), QStringLiteral("Leq"),
                           QStringLiteral("Lmin"), QStringLiteral("Lmax"), QStringLiteral("L10"),
                           QStringLiteral("L50"), QStringLiteral("L90")});
    showFigures();
}

StatisticsScope AnalysisPanel::scope() const
{
    return StatisticsScope(FcboScope->currentIndex());
}

void AnalysisPanel::setScope(StatisticsScope scope)
{
    FcboScope->setCurrentIndex(int(scope));
}

AnalysisOptions AnalysisPanel::options() const
{
    AnalysisOptions o;
    o.threshold = FedtThreshold->value();
    o.periods = FPeriods;
    const int choice = FcboInterval->currentIndex();
    o.intervalS =
        kIntervalWidths[choice >= 0 && choice < int(std::size(kIntervalWidths)) ? choice
                                                                                : kDefaultIntervalChoice];
    return o;
}

void AnalysisPanel::setOptions(double threshold, const DayPeriods &periods)
{
    if (std::isfinite(threshold)) {
        const QSignalBlocker block(FedtThreshold);
        FedtThreshold->setValue(threshold);
    }
    if (periods.valid())
        FPeriods = periods;
    FedtPeriods->setText(periodsText(FPeriods));
}

QString AnalysisPanel::periodsText(const DayPeriods &p)
{
    return QStringLiteral("%1,%2,%3").arg(p.day).arg(p.evening).arg(p.night);
}

void AnalysisPanel::periodsEdited()
{
    const std::optional<DayPeriods> p = dayPeriodsFromText(FedtPeriods->text().trimmed().toStdString());
    // Periods that do not make three rising hours are not taken: the edit shows those in force.
    if (!p) {
        FedtPeriods->setText(periodsText(FPeriods));
        return;
    }
    FedtPeriods->setText(periodsText(*p));
    if (*p == FPeriods)
        return;
    FPeriods = *p;
    emit optionsChanged();
}

const std::vector<Event> &AnalysisPanel::events() const
{
    return FAnalysis.events;
}

void AnalysisPanel::setRecorderGaps(const QStringList &lines)
{
    FmemGaps->setPlainText(lines.join(QLatin1Char('\n')));
    FTabs->setTabVisible(3, !lines.isEmpty());
}

void AnalysisPanel::setAnalysis(const Analysis &analysis)
{
    FAnalysis = analysis;
    showFigures();
}

void AnalysisPanel::showFigures()
{
    const Analysis &a = FAnalysis;
    auto tr = [this](const Text &t) { return FLookup(QLatin1String(t.key), QString::fromUtf8(t.english)); };

    // Figures per weighting: A and C each on a row of their own, never pooled.
    std::vector<std::pair<char, const LevelFigures *>> weightings;
    if (a.a)
        weightings.emplace_back('A', &*a.a);
    if (a.c)
        weightings.emplace_back('C', &*a.c);
    FWeightings->setRows(int(weightings.size()), [weightings](int row, int column) {
        const LevelFigures &f = *weightings[std::size_t(row)].second;
        switch (column) {
        case 0:
            return weightingText(weightings[std::size_t(row)].first);
        case 1:
            return QString::number(f.readings);
        case 2:
            return reportDurationText(f.durationS);
        case 3:
            return levelText(f.leq);
        case 4:
            return levelText(f.lmin);
        case 5:
            return levelText(f.lmax);
        case 6:
            return levelText(f.l10);
        case 7:
            return levelText(f.l50);
        case 8:
            return levelText(f.l90);
        case 9:
            return levelText(f.sel);
        }
        return QString();
    });
    // Header and the rows there are (at least one, so that the table keeps its place).
    const int rows = std::max<int>(1, int(weightings.size()));
    FgrdWeightings->setFixedHeight(FgrdWeightings->horizontalHeader()->sizeHint().height() +
                                   rows * FgrdWeightings->verticalHeader()->defaultSectionSize() + 4);

    FlblTotal->setText(tr(kTotal)
                           .replace(QLatin1String("%1"), QString::number(a.readings))
                           .replace(QLatin1String("%2"), reportDurationText(a.durationS)));
    if (a.lex8h) {
        const ExposureBand band = exposureBand(*a.lex8h);
        const Text &verdict = band == ExposureBand::Limit         ? kAboveLimit
                              : band == ExposureBand::UpperAction ? kAboveUpper
                              : band == ExposureBand::LowerAction ? kAboveLower
                                                                  : kBelowLower;
        FlblLex->setText(QStringLiteral("LEX,8h = %1 dB(A): %2").arg(levelText(a.lex8h), tr(verdict)));
    } else {
        FlblLex->setText(QStringLiteral("LEX,8h = - (%1)").arg(tr(kNoAWeighted)));
    }
    QStringList values;
    const std::pair<const Text *, double> actionValues[] = {
        {&kLowerAction, kLexLowerAction}, {&kUpperAction, kLexUpperAction}, {&kLimit, kLexLimit}};
    for (const auto &[text, value] : actionValues)
        values << QStringLiteral("%1 %2 dB(A): %3")
                      .arg(tr(*text), QString::number(value, 'f', 0),
                           !a.lex8h                                ? QStringLiteral("-")
                           : exposureValueReached(*a.lex8h, value) ? tr(kReached)
                                                                   : tr(kNotReached));
    FlblActionValues->setText(values.join(QStringLiteral("   ")));
    FlblDose->setText(QStringLiteral("%1 %2, %3 %4    %5 %6, %7 %8")
                          .arg(tr(kNioshDose), doseText(a.nioshDosePct), tr(kNioshTwa),
                               levelWithUnit(a.nioshTwa, "dB(A)"), tr(kOshaDose), doseText(a.oshaDosePct),
                               tr(kOshaTwa), levelWithUnit(a.oshaTwa, "dB(A)")));
    const DayPeriods &p = a.periods;
    FlblDayNight->setText(QStringLiteral("Lday (%1) %2    Levening (%3) %4    Lnight (%5) %6    Lden %7")
                              .arg(hours(p.day, p.evening), levelWithUnit(a.lday, "dB(A)"),
                                   hours(p.evening, p.night), levelWithUnit(a.levening, "dB(A)"),
                                   hours(p.night, p.day), levelWithUnit(a.lnight, "dB(A)"),
                                   levelWithUnit(a.lden, "dB(A)")));

    // Events.
    FlblEvents->setText(tr(kEventsTitle).replace(QLatin1String("%1"), localFixed(a.threshold, 1)) +
                        QStringLiteral(": ") +
                        ReportCountText(FLookup, qint64(a.events.size()), kEventCount.key,
                                        "%1 event, %2 above the threshold", kEventCount.english)
                            .replace(QLatin1String("%2"), reportDurationText(a.timeAboveS)));
    FEvents->setRows(int(a.events.size()), [this](int row, int column) {
        const Event &e = FAnalysis.events[std::size_t(row)];
        switch (column) {
        case 0:
            return timeText(e.start);
        case 1:
            return weightingText(e.weighting);
        case 2:
            return QString::number(e.readings);
        case 3:
            return reportDurationText(e.durationS);
        case 4:
            return levelText(e.lmax);
        case 5:
            return levelText(e.leq);
        case 6:
            return levelText(e.sel);
        }
        return QString();
    });

    // Interval table: one row per interval and weighting present in it.
    std::vector<std::pair<std::size_t, char>> intervalRows;
    for (std::size_t i = 0; i < a.intervals.size(); ++i) {
        if (a.intervals[i].a)
            intervalRows.emplace_back(i, 'A');
        if (a.intervals[i].c)
            intervalRows.emplace_back(i, 'C');
    }
    FIntervals->setRows(int(intervalRows.size()), [this, intervalRows](int row, int column) {
        const auto [i, weighting] = intervalRows[std::size_t(row)];
        const IntervalFigures &in = FAnalysis.intervals[i];
        const LevelFigures &f = weighting == 'A' ? *in.a : *in.c;
        switch (column) {
        case 0:
            return timeText(in.start);
        case 1:
            return weightingText(weighting);
        case 2:
            return QString::number(f.readings);
        case 3:
            return reportDurationText(f.durationS);
        case 4:
            return levelText(f.leq);
        case 5:
            return levelText(f.lmin);
        case 6:
            return levelText(f.lmax);
        case 7:
            return levelText(f.l10);
        case 8:
            return levelText(f.l50);
        case 9:
            return levelText(f.l90);
        }
        return QString();
    });
}
