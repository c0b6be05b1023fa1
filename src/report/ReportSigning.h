#pragma once
// The parts of the measurement report that let an engineer sign it: the measurement (site,
// meter, time zone), the calibration record with its verdict, the exclusions, every figure
// "as measured / with exclusions", and LEX,8h with its uncertainty and strategy. Built from
// core/SignedAnalysis; Qt Gui only, like the rest of the report.

#include "core/SignedAnalysis.h"
#include "report/ReportSummary.h"

#include <QString>
#include <QStringList>

#include <functional>

class RecordStore;

// What the report computes once when the input carries a signing record: the analysis and the
// readings after offset and exclusions (what the report's other sections, chart and table show).
struct ReportSigning
{
    SignedAnalysis result;
    AdjustedStore adjusted;
};

ReportSigning PrepareReportSigning(const RecordStore &store, const SignedAnalysisInput &input);

// The sections, in the order the report shows them, after its list of files. lookup(key,
// English) gives the user's language (may be empty: English).
std::vector<ReportSection>
BuildSigningSections(const ReportSigning &signing, const SignedAnalysisInput &input,
                     const QStringList &groupNames,
                     const std::function<QString(const QString &key, const QString &englishDefault)> &lookup);
