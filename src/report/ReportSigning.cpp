#include "report/ReportSigning.h"

#include <cmath>

namespace {

using Lookup = std::function<QString(const QString &, const QString &)>;

QString tr(const Lookup &lookup, const char *key, const char *english)
{
    const QString k = QLatin1String(key);
    const QString e = QString::fromUtf8(english);
    return lookup ? lookup(k, e) : e;
}

QString level(const std::optional<double> &v, int decimals = 1)
{
    return v && std::isfinite(*v) ? QString::number(*v, 'f', decimals) : QStringLiteral("-");
}

QString signedLevel(const std::optional<double> &v)
{
    if (!v || !std::isfinite(*v))
        return QStringLiteral("-");
    return (*v > 0 ? QStringLiteral("+") : QString()) + QString::number(*v, 'f', 2);
}

QString localTime(int64_t t)
{
    return QString::fromStdString(localDateTimeText(t));
}

QString groupName(const QStringList &names, std::size_t g)
{
    return int(g) < names.size() && !names[int(g)].isEmpty() ? names[int(g)] : QString::number(g + 1);
}

QString verdictText(const Lookup &lookup, CalibrationVerdict v)
{
    switch (v) {
    case CalibrationVerdict::Valid:
        return tr(lookup, "String.ReportCalibrationValid",
                  "valid: the checks before and after the series agree within 0.5 dB");
    case CalibrationVerdict::Drifted:
        return tr(lookup, "String.ReportCalibrationInvalid",
                  "INVALID: the checks before and after the series differ by more than 0.5 dB; the series is "
                  "not to be used");
    case CalibrationVerdict::NotChecked:
        break;
    }
    return tr(lookup, "String.ReportCalibrationNotChecked",
              "not checked: no calibrator reading before and after the series");
}

QString strategyText(const Lookup &lookup, ExposureStrategy s)
{
    switch (s) {
    case ExposureStrategy::TaskBased:
        return tr(lookup, "String.ReportStrategyTask", "task-based");
    case ExposureStrategy::JobBased:
        return tr(lookup, "String.ReportStrategyJob", "job-based");
    case ExposureStrategy::FullDay:
        break;
    }
    return tr(lookup, "String.ReportStrategyFullDay", "full-day");
}

QString exposureStatus(const Lookup &lookup, ExposureStatus s)
{
    switch (s) {
    case ExposureStatus::Ok:
        return {};
    case ExposureStatus::NoSamples:
        return tr(lookup, "String.ReportUncertaintyNoSamples", "no samples: every task needs a marked range");
    case ExposureStatus::TooFewSamples:
        return tr(lookup, "String.ReportUncertaintyTooFew",
                  "too few samples: the job-based strategy needs at least 5, the full-day one at least 3");
    case ExposureStatus::BadDuration:
        return tr(lookup, "String.ReportUncertaintyBadDuration",
                  "a task's duration is not a positive number");
    case ExposureStatus::BadMeterClass:
        return tr(lookup, "String.ReportUncertaintyBadClass", "the meter's class is 1 or 2");
    case ExposureStatus::SpreadTooLarge:
        return tr(lookup, "String.ReportUncertaintySpread",
                  "the samples spread by more than 6 dB: plan the measurement anew");
    }
    return {};
}

} // namespace

ReportSigning PrepareReportSigning(const RecordStore &store, const SignedAnalysisInput &input)
{
    ReportSigning s;
    s.result = signedAnalysis(store, input);
    s.adjusted = adjustStore(store, s.result.adjustments);
    return s;
}

std::vector<ReportSection> BuildSigningSections(const ReportSigning &signing,
                                                const SignedAnalysisInput &input,
                                                const QStringList &groupNames, const Lookup &lookup)
{
    const SignedAnalysis &r = signing.result;
    std::vector<ReportSection> out;

    // The measurement: where, with what, in which time zone.
    {
        ReportSection m;
        m.heading = tr(lookup, "String.ReportMeasurement", "Measurement");
        m.header = {tr(lookup, "String.ReportGroup", "Group"), tr(lookup, "String.ReportSite", "Site"),
                    tr(lookup, "String.ReportMeter", "Meter"), tr(lookup, "String.ReportMeterClass", "Class"),
                    tr(lookup, "String.ReportTimeZone", "Time zone")};
        for (std::size_t g = 0; g < input.records.size(); ++g) {
            const MeasurementSidecar &rec = input.records[g];
            const QString meter =
                QStringLiteral("%1 %2")
                    .arg(QString::fromStdString(rec.meterModel), QString::fromStdString(rec.meterSerial))
                    .trimmed();
            m.rows << QStringList{
                groupName(groupNames, g),
                rec.site.empty() ? QStringLiteral("-") : QString::fromStdString(rec.site),
                meter.isEmpty() ? QStringLiteral("-") : meter, QString::number(rec.meterClass),
                rec.timeZone.empty() ? tr(lookup, "String.ReportTimeZoneUnknown", "not recorded")
                                     : QStringLiteral("UTC") + QString::fromStdString(rec.timeZone)};
        }
        out.push_back(m);
    }

    // Calibration and its verdict.
    {
        ReportSection c;
        c.heading = tr(lookup, "String.ReportCalibration", "Calibration");
        c.lines << tr(lookup, "String.ReportCalibrationVerdict", "Verdict: %1")
                       .replace(QLatin1String("%1"), verdictText(lookup, r.verdict));
        if (input.extraOffsetTenths != 0)
            c.lines << tr(lookup, "String.ReportExtraOffset", "Offset given for this report: %1")
                           .replace(QLatin1String("%1"),
                                    QString::fromStdString(offsetText(input.extraOffsetTenths)));
        // Per group a line with the calibrator and the result, then the readings in a table.
        c.header = {tr(lookup, "String.ReportGroup", "Group"),
                    tr(lookup, "String.ReportOffset", "Offset"),
                    tr(lookup, "String.ReportCalibratorLevel", "Reference (dB)"),
                    tr(lookup, "String.ReportCalibrationStart", "Start check (dB)"),
                    tr(lookup, "String.ReportCalibrationEnd", "End check (dB)"),
                    tr(lookup, "String.ReportCalibrationDrift", "Drift (dB)")};
        for (std::size_t g = 0; g < input.records.size(); ++g) {
            const CalibrationRecord cal = input.records[g].calibration.value_or(CalibrationRecord{});
            const CalibrationCheck &check = r.calibrations[g];
            const QString result = check.verdict == CalibrationVerdict::Valid
                                       ? tr(lookup, "String.ReportValid", "valid")
                                   : check.verdict == CalibrationVerdict::Drifted
                                       ? tr(lookup, "String.ReportInvalid", "INVALID")
                                       : tr(lookup, "String.ReportNotChecked", "not checked");
            QString calibrator = QString::fromStdString(cal.calibrator);
            if (!cal.dateTime.empty())
                calibrator += (calibrator.isEmpty() ? QString() : QStringLiteral(", ")) +
                              QString::fromStdString(cal.dateTime);
            c.lines << QStringLiteral("%1: %2%3")
                           .arg(groupName(groupNames, g), result,
                                calibrator.isEmpty()
                                    ? QString()
                                    : QStringLiteral("; %1 %2").arg(
                                          tr(lookup, "String.ReportCalibrator", "Calibrator"), calibrator));
            c.rows << QStringList{groupName(groupNames, g),
                                  QString::fromStdString(offsetText(
                                      int(std::lround(r.adjustments.offsetOfGroup(int32_t(g)) * 10)))),
                                  level(cal.referenceDb),
                                  level(cal.meterReadingDb),
                                  level(cal.endCheckDb),
                                  level(check.driftDb, 2)};
        }
        out.push_back(c);
    }

    // Exclusions and what each changes.
    {
        ReportSection e;
        e.heading = tr(lookup, "String.ReportExclusions", "Exclusions");
        const auto &list = r.analysis.exclusions;
        if (list.empty()) {
            e.lines << tr(lookup, "String.ReportNoExclusions",
                          "No reading is excluded: every figure is as measured.");
        } else {
            e.lines
                << tr(lookup, "String.ReportExcludedCount",
                      "%1 readings excluded; the figures of this report are with exclusions unless marked "
                      "\"as measured\".")
                       .replace(QLatin1String("%1"), QString::number(r.analysis.excludedReadings));
            e.header = {tr(lookup, "String.ReportStart", "Start"),
                        tr(lookup, "String.ReportEnd", "End"),
                        tr(lookup, "String.ReportReason", "Reason"),
                        tr(lookup, "String.ReportReadings", "Readings"),
                        tr(lookup, "String.ReportLaeqChange", "LAeq change (dB)"),
                        tr(lookup, "String.ReportLceqChange", "LCeq change (dB)")};
            for (const ExclusionEffect &x : list) {
                QString reason = QString::fromStdString(x.marker.reason);
                if (reason.isEmpty())
                    reason = QString::fromStdString(x.marker.label);
                e.rows << QStringList{
                    localTime(x.marker.start),   localTime(x.marker.end),     reason,
                    QString::number(x.readings), signedLevel(x.laeqChangeDb), signedLevel(x.lceqChangeDb)};
            }
        }
        out.push_back(e);
    }

    // Every figure as measured and with exclusions.
    {
        ReportSection f;
        f.heading = tr(lookup, "String.ReportAsMeasuredHeading", "As measured / with exclusions (dB)");
        f.header = {tr(lookup, "String.ReportFigure", "Figure"),
                    tr(lookup, "String.ReportAsMeasured", "As measured"),
                    tr(lookup, "String.ReportWithExclusions", "With exclusions")};
        const Analysis &m = r.analysis.asMeasured;
        const Analysis &w = r.analysis.withExclusions;
        auto row = [&](const QString &name, const std::optional<double> &x, const std::optional<double> &y) {
            if (x || y)
                f.rows << QStringList{name, level(x), level(y)};
        };
        auto field = [](const Analysis &a, char weighting, std::optional<double> LevelFigures::*member) {
            const std::optional<LevelFigures> &fig = weighting == 'A' ? a.a : a.c;
            return fig ? (*fig).*member : std::nullopt;
        };
        for (const char weighting : {'A', 'C'})
            for (const auto &[name, member] :
                 {std::pair{"eq", &LevelFigures::leq}, std::pair{"min", &LevelFigures::lmin},
                  std::pair{"max", &LevelFigures::lmax}, std::pair{"10", &LevelFigures::l10},
                  std::pair{"50", &LevelFigures::l50}, std::pair{"90", &LevelFigures::l90},
                  std::pair{"E (SEL)", &LevelFigures::sel}})
                row(QStringLiteral("L%1%2").arg(QLatin1Char(weighting)).arg(QLatin1String(name)),
                    field(m, weighting, member), field(w, weighting, member));
        row(QStringLiteral("LEX,8h"), m.lex8h, w.lex8h);
        row(QStringLiteral("Lday"), m.lday, w.lday);
        row(QStringLiteral("Levening"), m.levening, w.levening);
        row(QStringLiteral("Lnight"), m.lnight, w.lnight);
        row(QStringLiteral("Lden"), m.lden, w.lden);
        f.rows << QStringList{tr(lookup, "String.ReportEventsRow", "Events"),
                              QString::number(m.events.size()), QString::number(w.events.size())};
        out.push_back(f);
    }

    // LEX,8h with its uncertainty, and LEX,8h + U against the exposure values.
    {
        ReportSection u;
        const ExposureResult &x = r.exposure;
        u.heading = tr(lookup, "String.ReportUncertainty", "LEX,8h and its uncertainty");
        u.lines << tr(lookup, "String.ReportStrategy", "Strategy: %1, %2 samples, meter class %3")
                       .replace(QLatin1String("%1"), strategyText(lookup, r.strategy))
                       .replace(QLatin1String("%2"), QString::number(x.samples))
                       .replace(QLatin1String("%3"), QString::number(r.meterClass));
        if (x.expandedU) {
            u.lines << QStringLiteral("LEX,8h = %1 dB(A)    U = %2 dB (k = 1.65)    LEX,8h + U = %3 dB(A)")
                           .arg(level(x.lex8h), level(x.expandedU), level(x.lexPlusU()));
            QString terms = QStringLiteral("u = %1 dB: ").arg(level(x.combinedU, 2));
            if (x.c1u1)
                terms += QStringLiteral("c1u1 = %1 dB (u1 = %2 dB), ").arg(level(x.c1u1, 2), level(x.u1, 2));
            terms += QStringLiteral("u2 = %1 dB, u3 = %2 dB").arg(level(x.u2, 1), level(x.u3, 1));
            u.lines << terms;
            u.header = {tr(lookup, "String.ReportValue", "Exposure value"), QStringLiteral("dB(A)"),
                        QStringLiteral("LEX,8h + U")};
            const double upper = *x.lexPlusU();
            const auto compare = [&](double value) {
                return exposureValueReached(upper, value)
                           ? tr(lookup, "String.ReportReached", "reached")
                           : tr(lookup, "String.ReportNotReached", "not reached");
            };
            u.rows << QStringList{tr(lookup, "String.ReportLowerAction", "Lower action value"),
                                  QString::number(kLexLowerAction, 'f', 0), compare(kLexLowerAction)};
            u.rows << QStringList{tr(lookup, "String.ReportUpperAction", "Upper action value"),
                                  QString::number(kLexUpperAction, 'f', 0), compare(kLexUpperAction)};
            u.rows << QStringList{tr(lookup, "String.ReportLimit", "Exposure limit value"),
                                  QString::number(kLexLimit, 'f', 0), compare(kLexLimit)};
        } else {
            u.lines << QStringLiteral("LEX,8h = %1 dB(A)").arg(level(x.lex8h));
            u.lines << tr(lookup, "String.ReportNoUncertainty", "No uncertainty: %1")
                           .replace(QLatin1String("%1"), exposureStatus(lookup, x.status));
        }
        out.push_back(u);
    }
    return out;
}
