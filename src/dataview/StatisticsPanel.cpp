#include "dataview/StatisticsPanel.h"

#include "forms/uPublic.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

#include <cmath>

namespace {

QString localFixed(double v, int decimals)
{
    return TPublicHelper::ConvertNumberLocal(QString::number(v, 'f', decimals));
}

QString levelText(const std::optional<double> &v, const QString &unit)
{
    if (!v || !std::isfinite(*v))
        return QStringLiteral("-");
    return localFixed(*v, 1) + QLatin1Char(' ') + unit;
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

} // namespace

QString levelUnitText(const AcousticStats &s)
{
    if (s.otherWeighted > 0 || (s.aWeighted == 0 && s.cWeighted == 0))
        return QStringLiteral("dB");
    if (s.cWeighted == 0)
        return QStringLiteral("dB(A)");
    if (s.aWeighted == 0)
        return QStringLiteral("dB(C)");
    return QStringLiteral("dB(A+C)");
}

QString durationText(double seconds)
{
    const qint64 total = qint64(std::llround(seconds));
    const QString clock = QStringLiteral("%1:%2:%3")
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

StatisticsPanel::StatisticsPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlStatistics"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(1);

    FlblScope = new QLabel(QStringLiteral("Statistics of"), this);
    FlblScope->setObjectName(QStringLiteral("lblStatisticsScope"));
    FcboScope = new QComboBox(this);
    FcboScope->setObjectName(QStringLiteral("cboStatisticsScope"));
    FcboScope->addItems({QStringLiteral("Whole view"), QStringLiteral("Selected group"),
                         QStringLiteral("Visible chart range"), QStringLiteral("Table selection")});
    connect(FcboScope, &QComboBox::currentIndexChanged, this, [this] { emit scopeChanged(); });
    grid->addWidget(FlblScope, 0, 0);
    grid->addWidget(FcboScope, 0, 1, 1, 3);

    // Two columns of caption and value; the symbols Leq, L10 and so on are the same in every
    // language, the other captions come from the language file.
    FFigures = {
        {QStringLiteral("Readings"), QStringLiteral("String.StatsReadings"), QStringLiteral("Readings")},
        {QStringLiteral("Duration"), QStringLiteral("String.StatsDuration"), QStringLiteral("Duration")},
        {QStringLiteral("Leq"), {}, QStringLiteral("Leq")},
        {QStringLiteral("SEL"), {}, QStringLiteral("SEL")},
        {QStringLiteral("Lmin"), {}, QStringLiteral("Lmin")},
        {QStringLiteral("Lmax"), {}, QStringLiteral("Lmax")},
        {QStringLiteral("L10"), {}, QStringLiteral("L10")},
        {QStringLiteral("L50"), {}, QStringLiteral("L50")},
        {QStringLiteral("L90"), {}, QStringLiteral("L90")},
        {QStringLiteral("Spacer"), {}, {}},
        {QStringLiteral("NioshDose"), QStringLiteral("String.StatsNioshDose"), QStringLiteral("NIOSH dose")},
        {QStringLiteral("NioshTwa"), QStringLiteral("String.StatsNioshTwa"), QStringLiteral("NIOSH TWA")},
        {QStringLiteral("OshaDose"), QStringLiteral("String.StatsOshaDose"), QStringLiteral("OSHA dose")},
        {QStringLiteral("OshaTwa"), QStringLiteral("String.StatsOshaTwa"), QStringLiteral("OSHA TWA")},
    };
    for (std::size_t i = 0; i < FFigures.size(); ++i) {
        Figure &f = FFigures[i];
        const int row = 1 + int(i / 2);
        const int column = int(i % 2) * 2;
        f.caption = new QLabel(f.defaultCaption, this);
        f.value = new QLabel(QStringLiteral("-"), this);
        f.caption->setObjectName(QStringLiteral("lblStats") + f.name);
        f.value->setObjectName(QStringLiteral("edtStats") + f.name);
        f.value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (f.name == QLatin1String("Spacer"))
            f.value->clear();
        grid->addWidget(f.caption, row, column);
        grid->addWidget(f.value, row, column + 1);
    }
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
}

void StatisticsPanel::applyLanguage(const Lookup &lookup)
{
    FlblScope->setText(lookup(QStringLiteral("String.StatsScopeTitle"), QStringLiteral("Statistics of")));
    const char *const scopes[][2] = {{"String.StatsScopeView", "Whole view"},
                                     {"String.StatsScopeGroup", "Selected group"},
                                     {"String.StatsScopeVisible", "Visible chart range"},
                                     {"String.StatsScopeSelection", "Table selection"}};
    for (int i = 0; i < 4; ++i)
        FcboScope->setItemText(i, lookup(QLatin1String(scopes[i][0]), QLatin1String(scopes[i][1])));
    for (Figure &f : FFigures)
        if (!f.key.isEmpty())
            f.caption->setText(lookup(f.key, f.defaultCaption));
}

StatisticsScope StatisticsPanel::scope() const
{
    return StatisticsScope(FcboScope->currentIndex());
}

void StatisticsPanel::setScope(StatisticsScope scope)
{
    FcboScope->setCurrentIndex(int(scope));
}

void StatisticsPanel::setStatistics(const AcousticStats &s)
{
    const QString unit = levelUnitText(s);
    auto set = [this](const char *name, const QString &text) {
        for (Figure &f : FFigures)
            if (f.name == QLatin1String(name))
                f.value->setText(text);
    };
    set("Readings", QString::number(s.readings));
    set("Duration", s.readings ? durationText(s.durationS) : QStringLiteral("-"));
    set("Leq", levelText(s.leq, unit));
    set("SEL", levelText(s.sel, unit));
    set("Lmin", levelText(s.lmin, unit));
    set("Lmax", levelText(s.lmax, unit));
    set("L10", levelText(s.l10, unit));
    set("L50", levelText(s.l50, unit));
    set("L90", levelText(s.l90, unit));
    // The dose is over the A-weighted records only, so its TWA is always dB(A).
    set("NioshDose", doseText(s.nioshDosePct));
    set("NioshTwa", levelText(s.nioshTwa, QStringLiteral("dB(A)")));
    set("OshaDose", doseText(s.oshaDosePct));
    set("OshaTwa", levelText(s.oshaTwa, QStringLiteral("dB(A)")));
}

QString StatisticsPanel::valueText(const QString &figure) const
{
    for (const Figure &f : FFigures)
        if (f.name == figure)
            return f.value->text();
    return {};
}
