// The measurement's record beside its readings: exact round trip, the refusals that keep an
// unreadable record from being lost, and the calibration verdict it carries.
#include "core/MeasurementSidecar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

MeasurementSidecar fullSidecar()
{
    MeasurementSidecar s;
    s.site = "Hall 2, line \"B\" \\ north";
    s.meterSerial = "SN-0042";
    s.meterModel = "handheld";
    s.meterClass = 1;
    s.timeZone = "+08:00";
    CalibrationRecord c;
    c.offsetTenths = -3;
    c.referenceDb = 94.0;
    c.meterReadingDb = 94.3;
    c.calibrator = "calibrator 1 kHz, 校准器 class 1";
    c.dateTime = "2026-12-14 08:55:00";
    c.endCheckDb = 94.1;
    s.calibration = c;
    s.markers = {{"knock", "operator touched the microphone", *localDateTimeFromText("2026-12-14 09:30:03"),
                  *localDateTimeFromText("2026-12-14 09:30:05"), true},
                 {"welding", "", *localDateTimeFromText("2026-12-14 10:00:00"),
                  *localDateTimeFromText("2026-12-14 10:15:00"), false}};
    ExposurePlan plan;
    plan.strategy = ExposureStrategy::TaskBased;
    plan.tasks = {{"welding", 5.0, 4.0, 6.0}, {"breaks", 1.5, std::nullopt, std::nullopt}};
    s.exposure = plan;
    return s;
}

class SidecarFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("kelvara_sidecar_"s + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                 std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string path(const std::string &name) const { return (m_dir / name).string(); }
    static std::string bytes(const std::string &p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path m_dir;
};

} // namespace

TEST_F(SidecarFiles, RoundTripsExactlyThroughTheFile)
{
    const MeasurementSidecar s = fullSidecar();
    const std::string file = path("day.kvd.json");
    EXPECT_EQ(sidecarPathOf(path("day.kvd")), file);
    ASSERT_TRUE(writeSidecar(file, s));
    const SidecarReadResult back = readSidecar(file);
    ASSERT_EQ(back.status, SidecarStatus::Ok) << back.reason;
    EXPECT_EQ(back.sidecar, s);
    // Written again, the same bytes: nothing drifts through a save.
    EXPECT_EQ(sidecarText(back.sidecar), bytes(file));
    // An empty record reads back empty, and a minimal hand-written one fills the defaults.
    EXPECT_EQ(parseSidecar(sidecarText(MeasurementSidecar{})).sidecar, MeasurementSidecar{});
    const SidecarReadResult minimal = parseSidecar(R"({"format": "kelvara-measurement", "version": 1,
        "calibration": {"offset_db": 0.3}, "future_member": [1, {"x": null}]})");
    ASSERT_EQ(minimal.status, SidecarStatus::Ok) << minimal.reason;
    ASSERT_TRUE(minimal.sidecar.calibration);
    EXPECT_EQ(minimal.sidecar.calibration->offsetTenths, 3);
    EXPECT_EQ(minimal.sidecar.meterClass, 2);
}

TEST_F(SidecarFiles, UnreadableRecordsAreNamedAndNeverOverwrittenSilently)
{
    const std::string good = R"({"format": "kelvara-measurement", "version": 1)";
    struct Case
    {
        const char *name;
        std::string text;
        SidecarStatus status;
        const char *reasonHas;
    };
    const Case cases[] = {
        {"cut short", good, SidecarStatus::Corrupt, "at byte"},
        {"not an object", "[1]", SidecarStatus::Corrupt, "not a JSON object"},
        {"another format", R"({"format": "x", "version": 1})", SidecarStatus::Corrupt, "format"},
        {"newer version", R"({"format": "kelvara-measurement", "version": 2, "markers": 7})",
         SidecarStatus::NewerVersion, "version 2"},
        {"offset not in tenths", good + R"(, "calibration": {"offset_db": 0.25}})", SidecarStatus::Corrupt,
         "offset_db"},
        {"offset beyond 10 dB", good + R"(, "calibration": {"offset_db": 10.1}})", SidecarStatus::Corrupt,
         "offset_db"},
        {"marker backwards",
         good + R"(, "markers": [{"start": "2026-12-14 10:00:00", "end": "2026-12-14 09:00:00"}]})",
         SidecarStatus::Corrupt, "ends before"},
        {"marker time",
         good + R"(, "markers": [{"start": "2026-12-14T10:00", "end": "2026-12-14 11:00:00"}]})",
         SidecarStatus::Corrupt, "start"},
        {"wrong type", good + R"(, "site": 5})", SidecarStatus::Corrupt, "site"},
        {"time zone", good + R"(, "time_zone": "Europe/Paris"})", SidecarStatus::Corrupt, "time_zone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("m.kvd.json");
        std::ofstream(file, std::ios::binary) << c.text;
        const SidecarReadResult r = readSidecar(file);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.reason.find(c.reasonHas), std::string::npos) << r.reason;
        // A save that would replace it is refused and the file stays byte for byte...
        const Outcome<SidecarStatus> w = writeSidecar(file, fullSidecar());
        EXPECT_EQ(w.status, SidecarStatus::WouldReplace);
        EXPECT_EQ(bytes(file), c.text);
        // ...until the user agrees.
        EXPECT_TRUE(writeSidecar(file, fullSidecar(), true));
        EXPECT_EQ(readSidecar(file).sidecar, fullSidecar());
    }
    const SidecarReadResult missing = readSidecar(path("none.kvd.json"));
    EXPECT_EQ(missing.status, SidecarStatus::Missing);
    fs::create_directories(path("folder.kvd.json"));
    EXPECT_EQ(readSidecar(path("folder.kvd.json")).status, SidecarStatus::ReadError);
}

TEST(Calibration, DriftVerdictAtTheHalfDecibel)
{
    struct Case
    {
        std::optional<double> start, end;
        CalibrationVerdict verdict;
    };
    // 94.1 - 93.7 etc. are not exact in binary arithmetic; the verdict must not depend on that.
    const Case cases[] = {
        {93.7, 94.1, CalibrationVerdict::Valid},   // 0.4
        {93.7, 94.2, CalibrationVerdict::Valid},   // 0.5: still within
        {93.7, 94.3, CalibrationVerdict::Drifted}, // 0.6
        {94.2, 93.7, CalibrationVerdict::Valid},   // 0.5 downwards
        {94.3, 93.7, CalibrationVerdict::Drifted}, // 0.6 downwards
        {93.7, std::nullopt, CalibrationVerdict::NotChecked},
        {std::nullopt, 94.0, CalibrationVerdict::NotChecked},
    };
    for (const Case &c : cases) {
        CalibrationRecord r;
        r.meterReadingDb = c.start;
        r.endCheckDb = c.end;
        EXPECT_EQ(checkCalibration(r).verdict, c.verdict)
            << c.start.value_or(-1) << " -> " << c.end.value_or(-1);
    }
    EXPECT_STREQ(calibrationVerdictKey(CalibrationVerdict::Drifted), "invalid");
}

TEST(Calibration, OffsetsAreWholeTenthsWithinTenDecibels)
{
    const std::pair<const char *, std::optional<int>> texts[] = {
        {"0.3", 3},
        {"-0.3", -3},
        {"0", 0},
        {"10", 100},
        {"-10.0", -100},
        {"1.20", 12},
        {"10.1", std::nullopt},
        {"0.25", std::nullopt},
        {"", std::nullopt},
        {"0,3", std::nullopt},
        {"nan", std::nullopt},
        {"1e400", std::nullopt},
    };
    for (const auto &[text, tenths] : texts)
        EXPECT_EQ(offsetTenthsFromText(text), tenths) << text;
    EXPECT_EQ(offsetFromCalibrator(94.0, 93.7), 3);
    EXPECT_EQ(offsetFromCalibrator(114.0, 94.0), std::nullopt);
    EXPECT_EQ(offsetText(3), "+0.3 dB");
    EXPECT_EQ(offsetText(-10), "-1.0 dB");
    EXPECT_EQ(offsetText(0), "0.0 dB");
}

TEST(SidecarTimes, IsoTimesCarryTheirOffset)
{
    const int64_t t = *localDateTimeFromText("2026-12-14 09:30:01");
    EXPECT_EQ(isoTimeWithOffset(t, "+08:00"), "2026-12-14T09:30:01+08:00");
    EXPECT_EQ(isoTimeWithOffset(t, "-03:30"), "2026-12-14T09:30:01-03:30");
    EXPECT_EQ(isoTimeWithOffset(kNoTime, "+08:00"), "");
    // Without a recorded zone: this computer's zone at that time (TZ is set for the test).
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    EXPECT_EQ(localUtcOffsetAt(t), "+01:00");
    EXPECT_EQ(localUtcOffsetAt(*localDateTimeFromText("2026-07-01 12:00:00")), "+02:00");
    EXPECT_EQ(utcOffsetMinutes("+05:45"), 345);
    EXPECT_EQ(utcOffsetMinutes("+5:45"), std::nullopt);
    EXPECT_EQ(utcOffsetMinutes("+15:00"), std::nullopt);
}
