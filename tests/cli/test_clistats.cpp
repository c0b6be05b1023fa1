// kelvara-cli stats, run as a user would run it (KELVARA_CLI).
#include "cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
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

// The keys of a flat JSON object in order, with their value texts.
std::vector<std::pair<std::string, std::string>> jsonMembers(const std::string &text)
{
    std::vector<std::pair<std::string, std::string>> members;
    const std::regex member(R"re("([a-z0-9_]+)"\s*:\s*([^,}\s]+))re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), member); it != std::sregex_iterator(); ++it)
        members.emplace_back((*it)[1].str(), (*it)[2].str());
    return members;
}

const std::vector<std::string> kKeys = {"readings",  "duration_s",    "leq",     "lmin", "lmax",
                                        "l10",       "l50",           "l90",     "sel",  "niosh_dose_pct",
                                        "niosh_twa", "osha_dose_pct", "osha_twa"};

TEST_F(CliStats, JsonOverTwoFilesOnDifferentDaysWithTheirOwnIntervals)
{
    // Three seconds of 60 dB(A), one a second; a day later 70 and 80 dB(A) ten seconds apart.
    const std::string a = file("a.kvd", "2026-12-13,10:00:00,60,A\r\n2026-12-13,10:00:01,60,A\r\n"
                                        "2026-12-13,10:00:02,60,A\r\n");
    const std::string b = file("b.kvd", "2026-12-14,11:00:00,70,A\r\n2026-12-14,11:00:10,80,A\r\n");
    const CliRun r = run({"stats", "--json", a, b});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.front(), '{');
    const auto members = jsonMembers(r.out);
    std::vector<std::string> keys;
    std::map<std::string, double> values;
    for (const auto &[k, v] : members) {
        keys.push_back(k);
        values[k] = std::stod(v);
    }
    EXPECT_EQ(keys, kKeys);
    EXPECT_EQ(values["readings"], 5);
    EXPECT_EQ(values["duration_s"], 23);
    EXPECT_NEAR(values["leq"], 10 * std::log10((3e6 + 1e8 + 1e9) / 23), 1e-12);
    EXPECT_NEAR(values["sel"], 10 * std::log10(3e6 + 1e8 + 1e9), 1e-12);
    EXPECT_EQ(values["lmin"], 60);
    EXPECT_EQ(values["lmax"], 80);
    EXPECT_EQ(values["l10"], 80);
    EXPECT_EQ(values["l50"], 70);
    EXPECT_EQ(values["l90"], 60);
    const double niosh = 100 * 10 * std::pow(2.0, -5.0 / 3.0) / 28800;
    EXPECT_NEAR(values["niosh_dose_pct"], niosh, 1e-15);
    EXPECT_NEAR(values["niosh_twa"], 85 + 10 * std::log10(niosh / 100), 1e-12);
    EXPECT_NEAR(values["osha_twa"], 90 + 16.61 * std::log10(10 * 0.25 / 28800), 1e-12);

    // The same figures in readable form.
    const CliRun text = run({"stats", a, b});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("Leq          76.81 dB(A)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("L50          70.00 dB(A)"), std::string::npos) << text.out;
}

TEST_F(CliStats, NullWhereThereIsNoValue)
{
    // C-weighted only: no dose and no TWA; A-weighted below 80 dB: a dose of 0 and no TWA.
    const std::string c = file("c.kvd", "2026-12-14,10:00:00,90,C\r\n");
    auto members = jsonMembers(run({"stats", "--json", c}).out);
    ASSERT_EQ(members.size(), kKeys.size());
    for (const auto &[k, v] : members)
        EXPECT_EQ(v == "null", k.rfind("niosh", 0) == 0 || k.rfind("osha", 0) == 0) << k << "=" << v;

    const std::string quiet = file("quiet.kvd", "2026-12-14,10:00:00,50,A\r\n");
    members = jsonMembers(run({"stats", "--json", quiet}).out);
    ASSERT_EQ(members.size(), kKeys.size());
    EXPECT_EQ(members[9], (std::pair<std::string, std::string>{"niosh_dose_pct", "0"}));
    EXPECT_EQ(members[10].second, "null");
    EXPECT_EQ(members[12].second, "null");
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
