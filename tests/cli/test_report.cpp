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
#include <vector>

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
    EXPECT_TRUE(has(text, R"(\b1 event, 0:04:00 above the threshold)"));
    EXPECT_TRUE(has(text, R"(2026-12-14 10:30:00\s+A\s+4\s+0:04:00\s+90\.0\s+90\.0)"));
    EXPECT_TRUE(has(text, R"(Lday\s+07:00-19:00\s+)" + leq));
    EXPECT_TRUE(has(text, R"(Lnight\s+23:00-07:00\s+-)"));
    // The hourly table: one hour, 10:00, with every reading.
    EXPECT_TRUE(has(text, R"(2026-12-14 10:00:00\s+22\s+)" + leq));

    // Then the chart and the table of readings under the user's captions.
    EXPECT_TRUE(has(text, "Data Analysis"));
    EXPECT_TRUE(has(text, R"(No\.\s+Level \(dB\)\s+Weighting\s+Time\s+Date)"));
    EXPECT_TRUE(has(text, R"(\b22\s+90\s+A\s+10:33:00\s+2026-12-14)"));
}

// The pages of the report as pdftotext reads them one by one.
std::vector<std::string> pdfPages(const fs::path &dir, const fs::path &pdf)
{
    std::vector<std::string> pages;
    const std::string info = runProcess(dir, "/usr/bin/pdfinfo", {pdf.string()}).out;
    std::smatch m;
    if (!std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")))
        return pages;
    for (int p = 1; p <= std::stoi(m[1]); ++p) {
        std::string text =
            runProcess(dir, "/usr/bin/pdftotext",
                       {"-layout", "-f", std::to_string(p), "-l", std::to_string(p), pdf.string(), "-"})
                .out;
        // The CJK font draws 页 with the glyph it shares with the radical ⻚ (U+2EDA), which is
        // what pdftotext maps that glyph back to.
        const std::string radical = "\u2EDA";
        for (std::size_t at; (at = text.find(radical)) != std::string::npos;)
            text.replace(at, radical.size(), "\u9875");
        pages.push_back(text);
    }
    return pages;
}

int occurrences(const std::string &text, const std::string &what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The report is one document, whichever language: every page says "page N of M" with the one
// count of pages, the title stands on page 1 only, and the table of readings (several pages of
// it) carries the user's captions, never the file's field names.
TEST_F(CliReport, OneDocumentNumberedOnEveryPageInTheUsersLanguage)
{
    std::string kvd;
    for (int i = 0; i < 300; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "2026-12-14,11:%02d:%02d,%d,A\r\n", i / 60, i % 60, 50 + i % 30);
        kvd += line;
    }
    clitest::writeFile(dir / "long.kvd", kvd);
    // A language file as the program ships them: UTF-16 with its mark.
    const std::u16string chinese =
        u"\uFEFF[PUBLIC]\r\nString.Locale=zh_CN\r\n[TfrmDataView]\r\n"
        u"String.ReportTitle=测量报告\r\nString.ReportPageOf=第 %1 页，共 %2 页\r\n"
        u"String.GridMeaValueColTitle=测量值\r\nString.ReportEventCountOne=%1 个事件\r\n";
    clitest::writeFile(dir / "chinese.ini",
                       std::string(reinterpret_cast<const char *>(chinese.data()), chinese.size() * 2));

    struct Case
    {
        std::vector<std::string> extra;
        const char *title;
        const char *pageOf; // printf form: page, pages
        const char *levelCaption;
    };
    const Case cases[] = {
        {{}, "Measurement report", "Page %d of %d", "Level (dB)"},
        {{"--language", (dir / "chinese.ini").string()}, "测量报告", "第 %d 页，共 %d 页", "测量值"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        const fs::path pdf = dir / "long.pdf";
        std::vector<std::string> args = {"report", (dir / "long.kvd").string(),
                                         (dir / "download.kvd").string(), "-o", pdf.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto run = runProcess(dir, KELVARA_CLI, args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::string> pages = pdfPages(dir, pdf);
        ASSERT_GE(pages.size(), 5u) << "summary, chart and a table of several pages";
        int tablePages = 0;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            char number[64];
            std::snprintf(number, sizeof number, c.pageOf, int(p + 1), int(pages.size()));
            EXPECT_EQ(occurrences(pages[p], number), 1) << "page " << p + 1 << ":\n" << pages[p];
            EXPECT_EQ(occurrences(pages[p], c.title), p == 0 ? 1 : 0) << "page " << p + 1;
            EXPECT_EQ(occurrences(pages[p], "MeaValue") + occurrences(pages[p], "RecNo"), 0)
                << "page " << p + 1;
            EXPECT_EQ(occurrences(pages[p], "Kelvara Report"), 0) << "page " << p + 1;
            tablePages += occurrences(pages[p], c.levelCaption) > 0;
        }
        EXPECT_GE(tablePages, 2);
    }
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
        {{"report", kvd, "-o", (dir / "r.pdf").string(), "--language", (dir / "none.ini").string()},
         1,
         "none.ini: the language file cannot be read (no such file)"},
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
