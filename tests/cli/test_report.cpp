// kelvara-cli report: the measurement report of .kvd files as a PDF, read back with pdftotext.
// The summary follows the analysis for recordings at different intervals (the simulated meter's
// download), then come the chart and the table of every reading.
#include "cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using clitest::runProcess;

std::string pdfText(const fs::path &dir, const fs::path &pdf)
{
    const clitest::ProcessRun run = runProcess(dir, "/usr/bin/pdftotext", {"-layout", pdf.string(), "-"});
    return run.out;
}

std::string fixed1(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

bool has(const std::string &text, const std::string &pattern)
{
    return std::regex_search(text, std::regex(pattern));
}

class CliReport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kelvara-report-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // 12 readings 2 s apart at 60 dB, 6 readings 10 s apart at 70 dB, 4 readings 60 s apart
        // at 90 dB (24 + 60 + 240 s), A-weighted.
        std::string kvd;
        auto add = [&](int t, int level) {
            char line[64];
            std::snprintf(line, sizeof line, "2026-12-14,%02d:%02d:%02d,%d,A\r\n", 10 + t / 3600, t / 60 % 60,
                          t % 60, level);
            kvd += line;
        };
        for (int i = 0; i < 12; ++i)
            add(i * 2, 60);
        for (int i = 0; i < 6; ++i)
            add(600 + i * 10, 70);
        for (int i = 0; i < 4; ++i)
            add(1800 + i * 60, 90);
        clitest::writeFile(dir / "download.kvd", kvd);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

TEST_F(CliReport, SummaryChartAndTableOfADownloadOfThreeRecordings)
{
    const fs::path pdf = dir / "report.pdf";
    const auto run =
        runProcess(dir, KELVARA_CLI, {"report", (dir / "download.kvd").string(), "-o", pdf.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    const std::string text = pdfText(dir, pdf);
    ASSERT_FALSE(text.empty());

    // Each recording with its own interval and duration.
    EXPECT_TRUE(has(text, R"(download\.kvd\s+1\s+2026-12-14 10:00:00\s+12\s+2 ?s\s+0:00:24)")) << text;
    EXPECT_TRUE(has(text, R"(download\.kvd\s+2\s+2026-12-14 10:10:00\s+6\s+10 ?s\s+0:01:00)"));
    EXPECT_TRUE(has(text, R"(download\.kvd\s+3\s+2026-12-14 10:30:00\s+4\s+60 ?s\s+0:04:00)"));

    // A-weighted figures over 324 s; LEX,8h over 8 h; the loud recording is the one event.
    const double energy = 24 * std::pow(10, 6.0) + 60 * std::pow(10, 7.0) + 240 * std::pow(10, 9.0);
    const std::string leq = fixed1(10 * std::log10(energy / 324));
    const std::string lex = fixed1(10 * std::log10(energy / 28800));
    EXPECT_TRUE(has(text, R"(\bA\s+22\s+0:05:24\s+)" + leq + R"(\s+60\.0\s+90\.0)")) << leq;
    EXPECT_TRUE(has(text, "LEX,8h = " + lex + R"( dB\(A\))")) << lex;
    EXPECT_TRUE(has(text, R"(1 events, 0:04:00 above the threshold)"));
    EXPECT_TRUE(has(text, R"(2026-12-14 10:30:00\s+A\s+4\s+0:04:00\s+90\.0\s+90\.0)"));
    EXPECT_TRUE(has(text, R"(Lday\s+07:00-19:00\s+)" + leq));
    EXPECT_TRUE(has(text, R"(Lnight\s+23:00-07:00\s+-)"));
    // The hourly table: one hour, 10:00, with every reading.
    EXPECT_TRUE(has(text, R"(2026-12-14 10:00:00\s+22\s+)" + leq));

    // Then the chart and the table of readings.
    EXPECT_TRUE(has(text, "Data Analysis"));
    EXPECT_TRUE(has(text, R"(RecNo\s+MeaValue\s+Weight\s+Time\s+Date)"));
    EXPECT_TRUE(has(text, R"(\b22\s+90\s+A\s+10:33:00\s+2026-12-14)"));
}

TEST_F(CliReport, ReportsWhatWentWrongAndLeavesNoFile)
{
    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        const char *message;
    };
    const std::string kvd = (dir / "download.kvd").string();
    const Case cases[] = {
        {{"report", kvd, "-o", (dir / "missing" / "r.pdf").string()}, 1, "the report could not be written"},
        {{"report", (dir / "none.kvd").string(), "-o", (dir / "r.pdf").string()}, 1, "no such file"},
        {{"report", kvd}, 2, "output"},
        {{"report", kvd, "-o", (dir / "r.pdf").string(), "--periods", "19,7,23"}, 2, "periods"},
    };
    for (const Case &c : cases) {
        const auto run = runProcess(dir, KELVARA_CLI, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "r.pdf"));
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

} // namespace
