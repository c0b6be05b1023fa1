// The analysis of a meter's time range, combined from the periods in the archive: the same
// Analysis (core/Analysis.h) that the files give, so that every writer of figures serves both.
//
// Which periods: those whose start lies in [from, to). A period is counted whole; a window
// edge inside a period therefore takes or leaves all of it (choose edges on period boundaries
// for exact windows). Figures per weighting from the combined sums (core/PeriodSums.h): Leq,
// SEL, Lmin, Lmax, L10/L50/L90, LEX,8h and dose exactly as the readings would give them.
// Day parts (Lday, Levening, Lnight, Lden) and interval tables go by each period's start in
// local time (zone), as the analysis goes by each reading's own time of day; a period longer
// than the interval asked for cannot be split and is refused (IntervalTooShort).
// Events need the readings themselves: they come from the readings stored in the window (none
// when the archive was run without --readings, or they were dropped by retention).
#pragma once

#include "archive/ArchiveDatabase.h"
#include "core/Analysis.h"

#include <QTimeZone>

#include <optional>
#include <vector>

struct ArchiveWindow
{
    ArchiveMeter meter;
    qint64 fromMs = 0;       // UTC, inclusive
    qint64 toMs = INT64_MAX; // UTC, exclusive
    QTimeZone zone = QTimeZone::systemTimeZone();
};

// Lday, Levening, Lnight and Lden of one day, the day starting at the day period's hour (its
// night runs into the next date's morning).
struct ArchiveDay
{
    int64_t date = 0; // seconds since 1970 of the day's local midnight, as record times count
    std::optional<double> lday, levening, lnight, lden;
};

struct ArchiveAnalysis
{
    Analysis analysis;
    std::vector<ArchiveDay> days;
    std::size_t periods = 0;        // stored periods that went in
    std::size_t readingsStored = 0; // stored readings in the window (events come from them)
};

enum class ArchiveAnalysisStatus { Ok, ReadFailed, IntervalTooShort };

Outcome<ArchiveAnalysisStatus, QString> analyseArchive(ArchiveDatabase &db, const ArchiveWindow &window,
                                                       const AnalysisOptions &options, ArchiveAnalysis &out);

// Lday..Lden of every day of the window, the energies summed by the database in quarter hours
// (any time zone's offset is a whole number of them), without reading a single histogram.
Outcome<ArchiveAnalysisStatus, QString> archiveDailyLden(ArchiveDatabase &db, const ArchiveWindow &window,
                                                         const DayPeriods &periods,
                                                         std::vector<ArchiveDay> &days);
