// kelvara-cli stats FILE.kvd... [--json] [--interval 1m|5m|15m|1h|1d [--csv]] [--threshold DB]
// [--periods D,E,N]: the acoustic analysis of measurement files, each file one data group with
// its own recordings (core/Analysis.h), all files together.
#pragma once

#include <QString>

class CliArgs;
class THidDeviceAccess;

// Prints the analysis on stdout: readable lines; with --json one object with exactly the keys
//   readings, duration_s, skipped_lines, skipped[{file, lines, first_line}] (the lines of
//   the files that held no reading and were left out, also named on stderr), A{readings, duration_s, leq,
//   lmin, lmax, l10, l50, l90, sel}, C{...}, niosh_dose_pct, niosh_twa, osha_dose_pct, osha_twa, lex_8h,
//   lday, levening, lnight, lden, events{threshold, count, time_above_s, list[{start, weighting, readings,
//   duration_s, lmax, leq, sel}]}
// and with --interval also intervals[{start, readings, duration_s, A{readings, duration_s, leq,
// lmin, lmax, l10, l50, l90}, C{...}}]: null where a figure has no readings, a weighting's object
// absent when it has none, times "YYYY-MM-DDTHH:MM:SS" as stored (no zone; null when a time does
// not parse). --csv (with --interval) prints the interval table instead, one row per interval and
// weighting. A file that does not exist, cannot be read or holds no measurement line is named on
// stderr and gives exit code 1, with nothing on stdout. Needs no meter link (link may be null).
int runStats(const CliArgs &args, THidDeviceAccess *link);

// Usage errors of the options' values (empty when good), for the command table.
QString checkStatsInterval(const QString &value);
QString checkStatsThreshold(const QString &value);
QString checkStatsPeriods(const QString &value);
