// kelvara-cli stats, report and convert with a calibration offset, exclusions and the
// measurement's record beside the file (NAME.kvd.json), run as a user would run them.
#include "cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using clitest::ProcessRun;
using clitest::readFile;
using clitest::writeFile;

// The keys stats --json adds for signing; the rest of the object is the analysis itself.
const char *const kSigningKeys[] = {"as_measured", "offset_db", "excluded_readings", "exclusions",
                                    "calibration", "metadata",  "exposure"};

struct Reading
{
    int second; // from 2026-12-14 10:00:00
    double level;
    char weight;
};

std::string kvdOf(const std::vector<Reading> &readings, double offset = 0.0,
                  const std::function<bool(int)> &drop = {})
{
    std::string out;
    for (const Reading &r : readings) {
        if (drop && drop(r.second))
            continue;
        // The level as the unshifted file holds it, read back, then shifted the way the program
        // shifts it, and written so that it reads back exactly.
        char text[40];
        std::snprintf(text, sizeof text, "%.10g", r.level);
        char line[80];
        std::snprintf(line, sizeof line, "2026-12-14,%02d:%02d:%02d,%.17g,%c\r\n", 10 + r.second / 3600,
                      r.second / 60 % 60, r.second % 60, std::stod(text) + offset, r.weight);
        out += line;
    }
    return out;
}

// A morning: a minute at 1 s with a knock at 10:00:20-22, then minutes at 60 s, a C stretch
// just under 85 dB.
std::vector<Reading> morning()
{
    std::vector<Reading> r;
    for (int s = 0; s < 60; ++s)
        r.push_back({s, s >= 20 && s < 23 ? 110.0 : 60.0 + (s % 7) * 0.5, 'A'});
    for (int m = 1; m < 40; ++m)
        r.push_back({m * 60, m >= 10 && m < 14 ? 84.8 : 70.0 + m * 0.1, m < 20 ? 'C' : 'A'});
    return r;
}

QJsonObject parse(const std::string &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return doc.object();
}

QJsonObject withoutSigningKeys(QJsonObject o)
{
    for (const char *k : kSigningKeys)
        o.remove(QLatin1String(k));
    return o;
}

class CliSigning : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kelvara-clisigning-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string file(const std::string &name, const std::string &bytes)
    {
        writeFile(dir / name, bytes);
        return (dir / name).string();
    }
    ProcessRun cli(const std::vector<std::string> &args)
    {
        return clitest::runProcess(dir, KELVARA_CLI, args);
    }
    QJsonObject stats(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"stats", "--json", "--interval", "5m"});
        const ProcessRun r = cli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return parse(r.out);
    }
    fs::path dir;
};

} // namespace

TEST_F(CliSigning, StatsWithExclusionsEqualsTheFileWithoutThoseLines)
{
    const auto readings = morning();
    const std::string day = file("day.kvd", kvdOf(readings));
    struct Case
    {
        const char *name;
        std::string offset;
        std::vector<std::pair<int, int>> ranges; // [from, to) in seconds after 10:00:00
    };
    const Case cases[] = {
        {"no option: today's figures", "", {}},
        {"the knock", "", {{20, 23}}},
        {"offset +0.3 and the knock", "0.3", {{20, 23}}},
        {"offset -1.2 and half the morning", "-1.2", {{30, 300}, {1500, 1800}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{day};
        if (!c.offset.empty())
            args.insert(args.end(), {"--offset", c.offset});
        auto inRanges = [&](int s) {
            for (const auto &[from, to] : c.ranges)
                if (s >= from && s < to)
                    return true;
            return false;
        };
        for (const auto &[from, to] : c.ranges) {
            char text[80];
            std::snprintf(text, sizeof text, "2026-12-14 10:%02d:%02d/2026-12-14 10:%02d:%02d/knock",
                          from / 60, from % 60, to / 60, to % 60);
            args.insert(args.end(), {"--exclude", text});
        }
        const double offset = c.offset.empty() ? 0.0 : std::stod(c.offset);
        const QJsonObject o = stats(args);
        // The figures: those of a file without the excluded lines, levels shifted.
        const QJsonObject reference = stats({file("reference.kvd", kvdOf(readings, offset, inRanges))});
        EXPECT_EQ(withoutSigningKeys(o), withoutSigningKeys(reference));
        // As measured: the whole file, levels shifted.
        const QJsonObject shifted = stats({file("shifted.kvd", kvdOf(readings, offset))});
        EXPECT_EQ(o["as_measured"].toObject(), withoutSigningKeys(shifted));
        EXPECT_EQ(o["offset_db"].toDouble(), offset);
        const QJsonArray exclusions = o["exclusions"].toArray();
        ASSERT_EQ(exclusions.size(), qsizetype(c.ranges.size()));
        int excluded = 0;
        for (const Reading &r : readings)
            excluded += inRanges(r.second) ? 1 : 0;
        EXPECT_EQ(o["excluded_readings"].toInt(), excluded);
        if (!c.ranges.empty()) {
            EXPECT_EQ(exclusions[0].toObject()["reason"].toString(), "knock");
            char start[32];
            std::snprintf(start, sizeof start, "2026-12-14 10:%02d:%02d", c.ranges[0].first / 60,
                          c.ranges[0].first % 60);
            EXPECT_EQ(exclusions[0].toObject()["start"].toString().toStdString(), start);
        }
    }
    // The knock is an event as measured and not with exclusions; +0.3 dB lifts the C stretch to
    // 85.1 dB, an event of its own.
    const QJsonObject knock =
        stats({day, "--offset", "0.3", "--exclude", "2026-12-14 10:00:20/2026-12-14 10:00:23"});
    EXPECT_EQ(knock["as_measured"].toObject()["events"].toObject()["count"].toInt(), 2);
    EXPECT_EQ(knock["events"].toObject()["count"].toInt(), 1);
    EXPECT_LT(knock["exclusions"].toArray()[0].toObject()["laeq_change_db"].toDouble(), -10);
}

TEST_F(CliSigning, RecordBesideTheFileAddsCalibrationMarkersAndUncertainty)
{
    // The task-based worked example on a meter's readings: each sample a marked range of ten
    // readings at its level; tasks of 1.5, 5 (4 to 6) and 1.5 (1 to 2) hours: LEX,8h 84.3 dB,
    // U 3.2 dB (class 2). The calibration drifted by 0.6 dB: the series is invalid.
    const double samples[] = {70.0, 80.1, 82.2, 79.6, 86.5, 92.4, 89.3, 93.2, 87.8, 86.2};
    const char *labels[] = {"breaks",   "welding",  "welding",  "welding",  "grinding",
                            "grinding", "grinding", "grinding", "grinding", "grinding"};
    std::vector<Reading> readings;
    std::string markers;
    for (int i = 0; i < 10; ++i) {
        for (int k = 0; k < 10; ++k)
            readings.push_back({i * 60 + k, samples[i] - 0.5, 'A'}); // the record's offset adds 0.5
        char m[200];
        std::snprintf(m, sizeof m,
                      "%s{\"label\": \"%s\", \"start\": \"2026-12-14 10:%02d:00\", \"end\": \"2026-12-14 "
                      "10:%02d:10\"}",
                      i ? ", " : "", labels[i], i, i);
        markers += m;
    }
    readings.push_back({900, 120.0, 'A'}); // a knock, excluded by the record
    markers += R"(, {"label": "knock", "reason": "microphone touched", "start": "2026-12-14 10:15:00",
                  "end": "2026-12-14 10:15:01", "exclude": true})";
    const std::string day = file("day.kvd", kvdOf(readings));
    writeFile(dir / "day.kvd.json",
              R"({"format": "kelvara-measurement", "version": 1, "site": "Hall 2", "time_zone": "+01:00",
        "meter": {"serial": "SN-7", "model": "handheld", "class": 2},
        "calibration": {"offset_db": 0.5, "reference_db": 94.0, "meter_reading_db": 93.5,
                        "calibrator": "1 kHz", "date_time": "2026-12-14 09:55:00", "end_check_db": 94.1},
        "markers": [)" +
                  markers + R"(],
        "exposure": {"strategy": "task-based", "tasks": [
            {"label": "breaks", "hours": 1.5}, {"label": "welding", "hours": 5, "min_hours": 4, "max_hours": 6},
            {"label": "grinding", "hours": 1.5, "min_hours": 1, "max_hours": 2}]}})");
    const QJsonObject o = stats({day});
    const QJsonObject cal = o["calibration"].toObject();
    EXPECT_EQ(cal["verdict"].toString(), "invalid");
    const QJsonObject f = cal["files"].toArray()[0].toObject();
    EXPECT_EQ(f["offset_db"].toDouble(), 0.5);
    EXPECT_NEAR(f["drift_db"].toDouble(), 0.6, 1e-9);
    EXPECT_EQ(f["site"].toString(), "Hall 2");
    EXPECT_EQ(o["excluded_readings"].toInt(), 1);
    EXPECT_EQ(o["exclusions"].toArray()[0].toObject()["reason"].toString(), "microphone touched");
    EXPECT_EQ(o["A"].toObject()["lmax"].toDouble(), 93.2); // offset applied, knock left out
    EXPECT_EQ(o["as_measured"].toObject()["A"].toObject()["lmax"].toDouble(), 120.5);
    const QJsonObject x = o["exposure"].toObject();
    EXPECT_EQ(x["strategy"].toString(), "task-based");
    EXPECT_EQ(x["samples"].toInt(), 10);
    EXPECT_EQ(std::round(x["lex_8h"].toDouble() * 10) / 10, 84.3);
    EXPECT_EQ(std::round(x["expanded_u"].toDouble() * 10) / 10, 3.2);
    EXPECT_EQ(x["coverage_factor"].toDouble(), 1.65);
    // 84.3 + 3.2 = 87.5: every exposure value is reached once U is counted.
    EXPECT_TRUE(x["lower_action_80"].toBool() && x["upper_action_85"].toBool() && x["limit_87"].toBool());
    EXPECT_EQ(o["metadata"].toObject()["files"].toArray()[0].toObject()["time_zone"].toString(), "+01:00");

    // --offset adds to the record's offset; --exclude adds to its markers.
    const QJsonObject more =
        stats({day, "--offset", "-0.5", "--exclude", "2026-12-14 10:00:00/2026-12-14 10:00:05/test"});
    EXPECT_EQ(more["A"].toObject()["lmax"].toDouble(), 92.7);
    EXPECT_EQ(more["exclusions"].toArray().size(), 2);
    EXPECT_EQ(more["excluded_readings"].toInt(), 6);

    // The readable output says the same.
    const ProcessRun text = cli({"stats", day});
    EXPECT_NE(text.out.find("INVALID"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("microphone touched"), std::string::npos);
    EXPECT_NE(text.out.find("U 3.2 dB"), std::string::npos);
}

TEST_F(CliSigning, UnreadableRecordIsNamedAndTheReadingsStillCount)
{
    const std::string day = file("day.kvd", kvdOf(morning()));
    const QJsonObject plain = stats({day});
    for (const std::string &record : {std::string("{\"format\": \"kelvara-measurement\", \"version\": 1, "),
                                     std::string("{\"format\": \"kelvara-measurement\", \"version\": 9}")}) {
        writeFile(dir / "day.kvd.json", record);
        const ProcessRun r = cli({"stats", "--json", "--interval", "5m", day});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("day.kvd.json"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the readings are used without it"), std::string::npos) << r.err;
        EXPECT_EQ(parse(r.out), plain);
        EXPECT_EQ(readFile(dir / "day.kvd.json"), record); // read only, never rewritten
    }
    // Usage errors: exit 2, nothing on stdout.
    for (const std::vector<std::string> &bad : {std::vector<std::string>{"--offset", "0.25"},
                                                {"--offset", "11"},
                                                {"--offset", "x"},
                                                {"--exclude", "2026-12-14 10:00:20"},
                                                {"--exclude", "2026-12-14 10:00:20/2026-12-14 10:00:10"},
                                                {"--exclude", "2026-12-14T10:00:20/2026-12-14 10:00:30"}}) {
        std::vector<std::string> args{"stats", day};
        args.insert(args.end(), bad.begin(), bad.end());
        const ProcessRun r = cli(args);
        EXPECT_EQ(r.exitCode, 2) << bad[1] << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    // A record's offset and --offset together beyond 10 dB.
    writeFile(dir / "day.kvd.json",
              R"({"format": "kelvara-measurement", "version": 1, "calibration": {"offset_db": 9}})");
    EXPECT_EQ(cli({"stats", day, "--offset", "2"}).exitCode, 2);
}

TEST_F(CliSigning, ConvertAndReportSayWhatWasApplied)
{
    const std::string day =
        file("day.kvd", kvdOf({{0, 60.0, 'A'}, {1, 61.0, 'A'}, {2, 110.0, 'A'}, {3, 62.0, 'A'}}));
    writeFile(dir / "day.kvd.json", R"({"format": "kelvara-measurement", "version": 1, "site": "Yard, gate 3",
        "time_zone": "+08:00", "meter": {"serial": "SN-7", "model": "handheld"},
        "calibration": {"offset_db": 0.3, "reference_db": 94, "meter_reading_db": 93.7, "end_check_db": 93.9,
                        "calibrator": "1 kHz"}})");
    const fs::path csv = dir / "out.csv";
    const ProcessRun c =
        cli({"convert", day, csv.string(), "--exclude", "2026-12-14 10:00:02/2026-12-14 10:00:03/truck"});
    ASSERT_EQ(c.exitCode, 0) << c.err;
    const std::string text = readFile(csv);
    for (const char *line :
         {"#site,\"Yard, gate 3\"\r\n", "#time_zone,+08:00\r\n", "#offset_db,0.3\r\n",
          "#calibration,valid\r\n", "#exclusion,2026-12-14 10:00:02,2026-12-14 10:00:03,truck\r\n",
          "RecNo,MeaValue,Weight,Time,Date,DataGroupIndex,DateTime\r\n",
          // every reading stays, offset applied, its time with the record's zone
          "3,110.3,A,10:00:02,2026-12-14,0,2026-12-14T10:00:02+08:00\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    const fs::path pdf = dir / "report.pdf";
    const ProcessRun r = cli(
        {"report", day, "-o", pdf.string(), "--exclude", "2026-12-14 10:00:02/2026-12-14 10:00:03/truck"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string report =
        clitest::runProcess(dir, "/usr/bin/pdftotext", {"-layout", pdf.string(), "-"}).out;
    for (const char *words :
         {"Yard, gate 3", "handheld SN-7", "UTC+08:00", "Verdict: valid", "+0.3 dB", "truck", "As measured",
          "With exclusions", "LEX,8h and its uncertainty", "full-day"})
        EXPECT_NE(report.find(words), std::string::npos) << words << "\n" << report;
}
