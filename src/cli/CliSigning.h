// --offset DB and --exclude "START/END[/REASON]" of stats, report and convert, and the
// measurement records (NAME.kvd.json beside each file) they add to.
#pragma once

#include "cli/CliArguments.h"

#include "core/SignedAnalysis.h"

#include <QString>
#include <QStringList>

#include <string>

class RecordStore;

// The two options as rows of a command's option list.
CliOptionSpec cliOffsetOption();
CliOptionSpec cliExcludeOption();

QString checkCliOffset(const QString &value);
QString checkCliExclude(const QString &value);

// The records beside the files (one per file, in order; a missing one is empty, an unreadable
// one is named on stderr with its reason and left out: the readings are used as they are) and
// the options. False with the usage error when the offsets add up beyond +-10 dB.
bool loadSigningInput(const CliArgs &args, const QStringList &files, SignedAnalysisInput &input,
                      QString &error);

// Members added to stats --json (each ", \"name\": value"): as_measured is the analysis
// object of the figures without exclusions (asMeasuredJson, made by the caller); the others as
// the README lists them.
std::string signingJsonMembers(const SignedAnalysis &signedResult, const SignedAnalysisInput &input,
                               const QStringList &files, const std::string &asMeasuredJson);
// Lines added to the readable stats output.
std::string signingReadableText(const SignedAnalysis &signedResult, const SignedAnalysisInput &input,
                                const QStringList &files);
