// The commands of kelvara-cli, one row each, in the order of the usage text. The parser and
// the usage text read this table (CliArguments.h); each command's function lives in its own file.
#include "cli/CliArchive.h"
#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/CliMonitor.h"
#include "cli/CliRecord.h"
#include "cli/CliReport.h"
#include "cli/CliSigning.h"
#include "cli/CliStats.h"

#include "core/MeterProtocol.h"

namespace {

// Limits of the number options. Periods in milliseconds stop at an hour: the commands multiply
// them by the polls or ticks they wait (level's watchdog waits 5.5 periods), and an hour of
// silence is already no meter. A count is only compared, never multiplied. A queue holds at
// most ten million readings (a few hundred MB): more than four months at one a second.
constexpr int kMaxPeriodMs = 3600 * 1000;
constexpr int kMaxCount = 2147483647;
constexpr int kMaxQueue = 10000000;

QString checkRange(const QString &value)
{
    if (rangeIndexOfLabel(value.toStdString()) >= 0)
        return {};
    return QStringLiteral("unknown range \"%1\" (30-130, 30-80, 50-100, 60-110 or 80-130)").arg(value);
}

QString checkWeight(const QString &value)
{
    if (value.compare(QLatin1String("A"), Qt::CaseInsensitive) == 0 ||
        value.compare(QLatin1String("C"), Qt::CaseInsensitive) == 0)
        return {};
    return QStringLiteral("--weight is A or C, not \"%1\"").arg(value);
}

} // namespace

const std::vector<CliCommandSpec> &cliCommands()
{
    static const std::vector<CliCommandSpec> table = {
        {"devices", "list the HID devices, the meter marked", CliNeeds::Link, runDevices},
        {"level",
         "poll the level (default: every 1000 ms, until stopped);\n"
         "one line per reading: date,time,dB,weighting,range,speed,MAX",
         CliNeeds::Meter,
         runLevel,
         {},
         {{"--count", CliValue::Number, "N", 1, 0, false, nullptr, kMaxCount},
          {"--interval", CliValue::Number, "MS", 1, 1000, false, nullptr, kMaxPeriodMs},
          {"--device", CliValue::Text, "PATH|SERIAL", 0, 0, false, checkRecordDevice}}},
        {"download",
         "download the meter's stored readings; the download ends\n"
         "after MS of silence (default 4000)",
         CliNeeds::Meter,
         runDownload,
         {},
         {{"-o|--output", CliValue::Text, "FILE"},
          {"--idle-ms", CliValue::Number, "MS", 1, 4000, false, nullptr, kMaxPeriodMs},
          {"--wait-ms", CliValue::Number, "MS", 1, 60000, false, nullptr, kMaxPeriodMs},
          {"--device", CliValue::Text, "PATH|SERIAL", 0, 0, false, checkRecordDevice}}},
        {"parse",
         "decode a saved download stream",
         CliNeeds::Nothing,
         runParse,
         {{"STREAM.bin", "the file of a saved stream"}},
         {{"-o|--output", CliValue::Text, "FILE"}}},
        {"convert",
         "convert measurement files into one spreadsheet: the format\n"
         "follows OUT's extension (.xlsx, .xls, .csv); each input is one\n"
         "data group; --fields picks and titles the columns\n"
         "(\"MeaValue:Level,Date\"); --numbers writes RecNo, MeaValue and\n"
         "DataGroupIndex as number cells",
         CliNeeds::Nothing,
         runConvert,
         {{"IN.kvd...", "a measurement file to convert", true},
          {"OUT", "the output file (.xlsx, .xls or .csv)"}},
         {{"--fields", CliValue::Text, "LIST"}, {"--numbers"}, cliOffsetOption(), cliExcludeOption()}},
        {"stats",
         "the analysis of measurement files (each file one group with\n"
         "its own recordings, all together): per weighting Leq, Lmin,\n"
         "Lmax, L10/L50/L90 and SEL; LEX,8h, NIOSH and OSHA dose and\n"
         "Lday/Levening/Lnight/Lden of the A-weighted readings; events\n"
         "at or above a threshold; with --interval a table of clock\n"
         "intervals (--csv prints only that table); with --db instead\n"
         "of files: a meter's time range combined from the archive's\n"
         "periods (T: 2026-12-14T09:00:00Z or local \"2026-12-14 10:00:00\")",
         CliNeeds::Nothing,
         runStats,
         {{"FILE.kvd...", "a measurement file", true, "db"}},
         {{"--json"},
          {"--interval", CliValue::Text, "1m|5m|15m|1h|1d", 0, 0, false, checkStatsInterval},
          {"--threshold", CliValue::Text, "DB", 0, 0, false, checkStatsThreshold},
          {"--periods", CliValue::Text, "D,E,N", 0, 0, false, checkStatsPeriods},
          {"--csv"},
          cliOffsetOption(),
          cliExcludeOption(),
          {"--db", CliValue::Text, "DB"},
          {"--meter", CliValue::Text, "NAME"},
          {"--site", CliValue::Text, "SITE", 0, 0, false, checkMqttSite},
          {"--from", CliValue::Text, "T", 0, 0, false, checkArchiveTime},
          {"--to", CliValue::Text, "T", 0, 0, false, checkArchiveTime}}},
        {"report",
         "a measurement report as PDF: a summary (files, recordings and\n"
         "their intervals, figures per weighting, LEX,8h against the action\n"
         "values, dose, Lday..Lden, events, hourly levels), the chart and\n"
         "the table of every reading; the only command that uses Qt Gui\n"
         "(on the offscreen platform: no display needed); --language\n"
         "FILE.ini writes it in the language of that language file",
         CliNeeds::Nothing,
         runReport,
         {{"FILE.kvd...", "a measurement file", true}},
         {{"-o|--output", CliValue::Text, "FILE", 0, 0, true},
          {"--threshold", CliValue::Text, "DB", 0, 0, false, checkStatsThreshold},
          {"--periods", CliValue::Text, "D,E,N", 0, 0, false, checkStatsPeriods},
          {"--language", CliValue::Text, "FILE.ini"},
          cliOffsetOption(),
          cliExcludeOption()}},
        {"set-mode",
         "set the meter's range, speed, weighting and MAX mode",
         CliNeeds::Meter,
         runSetMode,
         {},
         {{"--range", CliValue::Text, "30-130|30-80|50-100|60-110|80-130", 0, 0, true, checkRange},
          {"--fast"},
          {"--weight", CliValue::Text, "A|C", 0, 0, false, checkWeight},
          {"--max"},
          {"--device", CliValue::Text, "PATH|SERIAL", 0, 0, false, checkRecordDevice}}},
        {"monitor",
         "publish every reading as JSON on PREFIX/NAME/state over MQTT\n"
         "(default prefix kelvara, NAME from the meter's path; --site SITE\n"
         "makes it PREFIX/SITE/NAME), the levels of each period (Leq, Lmin,\n"
         "Lmax, L10/L50/L90; --aggregate, default 1m, 0 none) on\n"
         "PREFIX/NAME/aggregate, PREFIX/NAME/availability (last will\n"
         "\"offline\") and retained discovery configurations; --interval 0\n"
         "polls as fast as the meter answers; --wait keeps trying an\n"
         "unreachable broker; --queue holds N readings while the broker is\n"
         "away (default 100000)",
         CliNeeds::Meter,
         runMonitor,
         {},
         {{"--mqtt", CliValue::Text, "HOST[:PORT]", 0, 0, true, checkMqttBroker},
          {"--topic", CliValue::Text, "PREFIX", 0, 0, false, checkMqttTopic},
          {"--interval", CliValue::Number, "MS", 0, 1000, false, nullptr, kMaxPeriodMs},
          {"--count", CliValue::Number, "N", 1, 0, false, nullptr, kMaxCount},
          {"--id", CliValue::Text, "NAME", 0, 0, false, checkMqttId},
          {"--site", CliValue::Text, "SITE", 0, 0, false, checkMqttSite},
          {"--aggregate", CliValue::Text, "10s|1m|5m|15m|1h|0", 0, 0, false, checkMqttAggregate},
          {"--user", CliValue::Text, "U"},
          {"--password-file", CliValue::Text, "F"},
          {"--cafile", CliValue::Text, "F"},
          {"--wait"},
          {"--queue", CliValue::Number, "N", 1, 100000, false, nullptr, kMaxQueue},
          {"--device", CliValue::Text, "PATH|SERIAL", 0, 0, false, checkRecordDevice}}},
        {"archive",
         "store every period (and with --readings every reading) that\n"
         "monitors publish under PREFIX/# in a database: DB is a file\n"
         "(SQLite) or postgresql://...; persistent session, QoS 1;\n"
         "--keep-readings drops readings older than DAYS (periods stay);\n"
         "--count-periods stops after N new periods",
         CliNeeds::Nothing,
         runArchive,
         {},
         {{"--mqtt", CliValue::Text, "HOST[:PORT]", 0, 0, true, checkMqttBroker},
          {"--topic", CliValue::Text, "PREFIX", 0, 0, false, checkMqttTopic},
          {"--user", CliValue::Text, "U"},
          {"--password-file", CliValue::Text, "F"},
          {"--cafile", CliValue::Text, "F"},
          {"--db", CliValue::Text, "DB", 0, 0, true},
          {"--readings"},
          {"--keep-readings", CliValue::Number, "DAYS", 1, 0, false, nullptr, 36500},
          {"--count-periods", CliValue::Number, "N", 1, 0, false, nullptr, kMaxCount}}},
        {"record",
         "record until stopped (SIGINT, SIGTERM) into one measurement file\n"
         "per local day in DIR (YYYY-MM-DD_NAME.kvd, NAME from --site and\n"
         "--id, else the meter's serial number or device) with a summary\n"
         "beside it (.json: readings, gaps and why, the day's figures);\n"
         "waits for the meter and resumes after an unplug; keeps --reserve\n"
         "MiB free (default: 100 MiB or 1 % of the disk, the larger) and\n"
         "holds the readings back meanwhile; --mqtt publishes as monitor\n"
         "does",
         CliNeeds::Link,
         runRecord,
         {},
         {{"--out", CliValue::Text, "DIR", 0, 0, true},
          {"--interval", CliValue::Number, "MS", 1, 1000, false, nullptr, kMaxPeriodMs},
          {"--device", CliValue::Text, "PATH|SERIAL", 0, 0, false, checkRecordDevice},
          {"--reserve", CliValue::Number, "MIB", 0, 0, false, nullptr, kMaxCount},
          {"--mqtt", CliValue::Text, "HOST[:PORT]", 0, 0, false, checkMqttBroker},
          {"--topic", CliValue::Text, "PREFIX", 0, 0, false, checkMqttTopic},
          {"--id", CliValue::Text, "NAME", 0, 0, false, checkMqttId},
          {"--site", CliValue::Text, "SITE", 0, 0, false, checkMqttSite},
          {"--aggregate", CliValue::Text, "10s|1m|5m|15m|1h|0", 0, 0, false, checkMqttAggregate},
          {"--user", CliValue::Text, "U"},
          {"--password-file", CliValue::Text, "F"},
          {"--cafile", CliValue::Text, "F"},
          {"--wait"},
          {"--queue", CliValue::Number, "N", 1, 100000, false, nullptr, kMaxQueue}}},
    };
    return table;
}
