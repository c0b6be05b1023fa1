// kelvara-cli stats, run as a user would run it (KELVARA_CLI).
#include "cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using CliRun = clitest::ProcessRun;
using clitest::readFile;
using clitest::writeFile;

class CliStats : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kelvara-clistats-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const std::string &name, const std::string &bytes)
    {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // Runs kelvara-cli with args; stdout and stderr go to files so neither can block.
    CliRun run(const std::vector<std::string> &args) { return clitest::runProcess(dir, KELVARA_CLI, args); }

    fs::path dir;
};

// The simulated meter's log as a file: a street at night (A, 2 s, across midnight), a
// workshop (C, 10 s), an office (A, 60 s); 22 readings lasting 24 + 60 + 240 s.
const char *const kDownload =
    "2024-12-31,23:59:50,52.3,A\r\n2024-12-31,23:59:52,54.7,A\r\n2024-12-31,23:59:54,58.1,A\r\n"
    "2024-12-31,23:59:56,61.2,A\r\n2024-12-31,23:59:58,65.5,A\r\n2025-01-01,00:00:00,70.2,A\r\n"
    "2025-01-01,00:00:02,68.8,A\r\n2025-01-01,00:00:04,64,A\r\n2025-01-01,00:00:06,59.7,A\r\n"
    "2025-01-01,00:00:08,56,A\r\n2025-01-01,00:00:10,54.8,A\r\n2025-01-01,00:00:12,53.1,A\r\n"
    "2025-03-07,09:05:00,87.4,C\r\n2025-03-07,09:05:10,91.2,C\r\n2025-03-07,09:05:20,95.5,C\r\n"
    "2025-03-07,09:05:30,100.3,C\r\n2025-03-07,09:05:40,96.8,C\r\n2025-03-07,09:05:50,92.1,C\r\n"
    "2025-03-10,14:30:00,41.2,A\r\n2025-03-10,14:31:00,39.8,A\r\n2025-03-10,14:32:00,45.5,A\r\n"
    "2025-03-10,14:33:00,47,A\r\n";

// The keys of every JSON object in the text, in the order written, objects in the order of their
// opening braces (QJsonObject sorts its keys, so the order is read from the text itself).
std::vector<std::vector<std::string>> objectKeys(const std::string &text)
{
    std::vector<std::vector<std::string>> objects;
    std::vector<int> open; // index into objects of each enclosing object, -1 for an array
    std::string last;      // the last string read
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '"') {
            const std::size_t end = text.find('"', i + 1);
            last = text.substr(i + 1, end - i - 1);
            i = end;
        } else if (ch == ':' && !open.empty() && open.back() >= 0) {
            objects[std::size_t(open.back())].push_back(last);
        } else if (ch == '{') {
            open.push_back(int(objects.size()));
            objects.emplace_back();
        } else if (ch == '[') {
            open.push_back(-1);
        } else if (ch == '}' || ch == ']') {
            open.pop_back();
        }
    }
    return objects;
}

QJsonObject parse(const std::string &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return doc.object();
}

const std::vector<std::string> kTopKeys = {
    "readings",       "duration_s", "skipped_lines", "skipped",  "A",        "C",
    "niosh_dose_pct", "niosh_twa",  "osha_dose_pct", "osha_twa", "lex_8h",   "lday",
    "levening",       "lnight",     "lden",          "events",   "intervals"};
const std::vector<std::string> kFigureKeys = {"readings", "duration_s", "leq", "lmin", "lmax",
                                              "l10",      "l50",        "l90", "sel"};
const std::vector<std::string> kIntervalFigureKeys = {"readings", "duration_s", "leq", "lmin",
                                                      "lmax",     "l10",        "l50", "l90"};

TEST_F(CliStats, JsonKeyByKeyOverTheSimulatedDownload)
{
    const std::string f = file("download.kvd", kDownload);
    const CliRun r = run({"stats", "--json", "--interval", "1h", f});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const QJsonObject o = parse(r.out);
    // Objects in text order: the whole, A, C, events, its one event, then per interval the row
    // and its weighting.
    const auto keys = objectKeys(r.out);
    // The measurement's own members (test_clisigning) follow the analysis' and their objects
    // come after these.
    ASSERT_GT(keys.size(), 5u + 2 * 4);
    std::vector<std::string> top = kTopKeys;
    top.insert(top.end(), {"as_measured", "offset_db", "excluded_readings", "exclusions", "calibration",
                           "metadata", "exposure"});
    EXPECT_EQ(keys[0], top);
    EXPECT_EQ(o["readings"].toInt(), 22);
    EXPECT_EQ(o["duration_s"].toDouble(), 324);

    const QJsonObject a = o["A"].toObject(), c = o["C"].toObject();
    EXPECT_EQ(keys[1], kFigureKeys);
    EXPECT_EQ(keys[2], kFigureKeys);
    EXPECT_EQ(a["readings"].toInt(), 16);
    EXPECT_EQ(a["duration_s"].toDouble(), 264);
    EXPECT_NEAR(a["leq"].toDouble(), 53.7957, 1e-4);
    EXPECT_EQ(a["lmin"].toDouble(), 39.8);
    EXPECT_EQ(a["lmax"].toDouble(), 70.2);
    EXPECT_EQ(a["l10"].toDouble(), 47);
    EXPECT_EQ(a["l50"].toDouble(), 45.5);
    EXPECT_EQ(a["l90"].toDouble(), 39.8);
    EXPECT_NEAR(a["sel"].toDouble(), 78.0118, 1e-4);
    EXPECT_EQ(c["duration_s"].toDouble(), 60);
    EXPECT_NEAR(c["leq"].toDouble(), 95.7479, 1e-4);
    EXPECT_NEAR(c["sel"].toDouble(), 113.5294, 1e-4);

    // Nothing at or above 80 dB(A): a dose of 0 and no TWA. No evening reading: no Levening, no Lden.
    EXPECT_EQ(o["niosh_dose_pct"].toDouble(-1), 0);
    EXPECT_TRUE(o["niosh_twa"].isNull());
    EXPECT_EQ(o["osha_dose_pct"].toDouble(-1), 0);
    EXPECT_TRUE(o["osha_twa"].isNull());
    EXPECT_NEAR(o["lex_8h"].toDouble(), 33.4178, 1e-4);
    EXPECT_NEAR(
        o["lday"].toDouble(),
        10 * std::log10((std::pow(10, 4.12) + std::pow(10, 3.98) + std::pow(10, 4.55) + std::pow(10, 4.7)) /
                        4),
        1e-9);
    EXPECT_TRUE(o["lnight"].isDouble());
    EXPECT_TRUE(o["levening"].isNull());
    EXPECT_TRUE(o["lden"].isNull());

    const QJsonObject events = o["events"].toObject();
    EXPECT_EQ(keys[3], (std::vector<std::string>{"threshold", "count", "time_above_s", "list"}));
    EXPECT_EQ(events["threshold"].toDouble(), 85);
    EXPECT_EQ(events["count"].toInt(), 1);
    EXPECT_EQ(events["time_above_s"].toDouble(), 60);
    ASSERT_EQ(events["list"].toArray().size(), 1);
    const QJsonObject e = events["list"].toArray()[0].toObject();
    EXPECT_EQ(keys[4], (std::vector<std::string>{"start", "weighting", "readings", "duration_s", "lmax",
                                                 "leq", "sel"}));
    EXPECT_EQ(e["start"].toString(), "2025-03-07T09:05:00");
    EXPECT_EQ(e["weighting"].toString(), "C");
    EXPECT_EQ(e["readings"].toInt(), 6);
    EXPECT_EQ(e["lmax"].toDouble(), 100.3);

    // Hourly: the street's two hours either side of midnight, the workshop, the office.
    const QJsonArray intervals = o["intervals"].toArray();
    ASSERT_EQ(intervals.size(), 4);
    const char *starts[] = {"2024-12-31T23:00:00", "2025-01-01T00:00:00", "2025-03-07T09:00:00",
                            "2025-03-10T14:00:00"};
    const int readings[] = {5, 7, 6, 4};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject row = intervals[i].toObject();
        EXPECT_EQ(row["start"].toString().toStdString(), starts[i]);
        EXPECT_EQ(row["readings"].toInt(), readings[i]);
        const bool isC = i == 2;
        EXPECT_EQ(keys[5 + 2 * std::size_t(i)],
                  (std::vector<std::string>{"start", "readings", "duration_s", isC ? "C" : "A"}));
        EXPECT_EQ(keys[6 + 2 * std::size_t(i)], kIntervalFigureKeys);
    }
    EXPECT_EQ(intervals[0].toObject()["duration_s"].toDouble(), 10);
    EXPECT_EQ(intervals[3].toObject()["A"].toObject()["l50"].toDouble(), 45.5);

    // Without --interval the key is absent.
    const QJsonObject plain = parse(run({"stats", "--json", f}).out);
    EXPECT_FALSE(plain.contains("intervals"));
}

TEST_F(CliStats, AbsentWeightingNullFiguresAndOptions)
{
    // C only: no A object, nothing of the A-weighted figures; the threshold and periods options apply.
    const std::string c = file("c.kvd", "2026-12-14,10:00:00,90,C\r\n2026-12-14,10:00:01,70,C\r\n");
    const QJsonObject o = parse(run({"stats", "--json", "--threshold", "65", c}).out);
    EXPECT_FALSE(o.contains("A"));
    EXPECT_TRUE(o.contains("C"));
    for (const char *k : {"niosh_dose_pct", "niosh_twa", "osha_dose_pct", "osha_twa", "lex_8h", "lday",
                          "levening", "lnight", "lden"})
        EXPECT_TRUE(o[k].isNull()) << k;
    EXPECT_EQ(o["events"].toObject()["threshold"].toDouble(), 65);
    EXPECT_EQ(o["events"].toObject()["list"].toArray()[0].toObject()["readings"].toInt(), 2);

    // 18:30 is day with the default periods, evening with 7,18,23.
    const std::string a = file("a.kvd", "2026-12-14,18:30:00,60,A\r\n");
    EXPECT_TRUE(parse(run({"stats", "--json", a}).out)["lday"].isDouble());
    const QJsonObject evening = parse(run({"stats", "--json", "--periods", "7,18,23", a}).out);
    EXPECT_TRUE(evening["lday"].isNull());
    EXPECT_EQ(evening["levening"].toDouble(), 60);

    for (const std::vector<std::string> &bad : {std::vector<std::string>{"--interval", "2h"},
                                                {"--periods", "19,7,23"},
                                                {"--threshold", "loud"},
                                                {"--csv"},
                                                {"--csv", "--json", "--interval", "1m"}}) {
        std::vector<std::string> args{"stats", a};
        args.insert(args.end(), bad.begin(), bad.end());
        const CliRun r = run(args);
        EXPECT_EQ(r.exitCode, 2) << bad[0];
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(r.err.empty());
    }
}

TEST_F(CliStats, CsvIntervalTableAndReadableText)
{
    const std::string f = file("download.kvd", kDownload);
    const CliRun csv = run({"stats", "--csv", "--interval", "1d", f});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    EXPECT_EQ(csv.out.substr(0, csv.out.find("\r\n")),
              "start,weighting,readings,duration_s,leq,lmin,lmax,l10,l50,l90");
    EXPECT_NE(csv.out.find("\r\n2025-03-07T00:00:00,C,6,60,"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("\r\n2025-03-10T00:00:00,A,4,240,"), std::string::npos) << csv.out;

    const CliRun text = run({"stats", f});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    for (const char *line : {"duration           00:05:24 (324 s)", "  Leq              53.80 dB(A)",
                             "  Leq              95.75 dB(C)", "  SEL              113.53 dB(C)",
                             "LEX,8h             33.42 dB(A) (below the lower action value of 80 dB(A))",
                             "  2025-03-07T09:05:00 C          6   00:01:00   100.30    95.75   113.53"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
}

// Lines that hold no reading count in no figure (an unreadable level once counted as 0 dB and
// made L50 0.00): stats leaves them out, names the file on stderr and lists it in the JSON.
TEST_F(CliStats, LinesThatHoldNoReadingAreLeftOutAndNamed)
{
    const std::string mixed = file("mixed.kvd", "date,time,value,weight\r\n"
                                                "2026-12-14,10:00:00,50,A\r\n"
                                                "2026-12-14,10:00:01,NaN,A\r\n"
                                                "2026-12-14,10:00:02,60,A\r\n"
                                                "2026-12-14,10:00:03,1e308,A\r\n");
    const std::string clean = file("clean.kvd", "2026-12-14,11:00:00,55,A\r\n");
    const CliRun r = run({"stats", "--json", mixed, clean});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err,
              "kelvara-cli: " + mixed + ": 3 lines hold no reading and were skipped (the first is line 1)\n");
    const QJsonObject o = parse(r.out);
    EXPECT_EQ(o["readings"].toInt(), 3);
    EXPECT_EQ(o["A"].toObject()["lmin"].toDouble(), 50);
    EXPECT_EQ(o["A"].toObject()["lmax"].toDouble(), 60);
    EXPECT_EQ(o["skipped_lines"].toInt(), 3);
    const QJsonArray skipped = o["skipped"].toArray();
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped[0].toObject()["file"].toString().toStdString(), mixed);
    EXPECT_EQ(skipped[0].toObject()["lines"].toInt(), 3);
    EXPECT_EQ(skipped[0].toObject()["first_line"].toInt(), 1);
}

TEST_F(CliStats, BadFilesAreNamedOnStderrAndExitWithOne)
{
    const std::string good = file("good.kvd", "2026-12-14,10:00:00,50,A\r\n");
    const std::string empty = file("empty.kvd", "");
    const std::string noLines = file("picture.kvd", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11));
    for (const std::string &bad : {(dir / "missing.kvd").string(), empty, noLines, dir.string()}) {
        const CliRun r = run({"stats", "--json", good, bad});
        EXPECT_EQ(r.exitCode, 1) << bad;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    }
    EXPECT_EQ(run({"stats", "--json"}).exitCode, 2);
    EXPECT_EQ(run({"stats", "--csv", good}).exitCode, 2);
}

} // namespace
