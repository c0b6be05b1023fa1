// kelvara-cli stats [--json] FILE.kvd...: acoustic figures of measurement files, each file one
// data group with its own nominal interval, all files together.
#pragma once

#include <QString>
#include <QStringList>

struct CliStatsOptions
{
    bool json = false;
    QStringList files;
};

// Reads the arguments after the word "stats". False with a one-line reason for a usage error
// (an unknown option, no file).
bool parseStatsArguments(const QStringList &args, CliStatsOptions &options, QString &error);

// Prints the figures on stdout: readable lines, or with json one object with exactly the keys
// readings, duration_s, leq, lmin, lmax, l10, l50, l90, sel, niosh_dose_pct, niosh_twa,
// osha_dose_pct, osha_twa (null where there is no value). A file that does not exist, cannot
// be read or holds no measurement line is reported on stderr and gives exit code 1; nothing is
// printed on stdout then. Returns the exit code.
int runStats(const CliStatsOptions &options);
