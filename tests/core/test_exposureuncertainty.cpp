// LEX,8h and its expanded uncertainty by the three strategies, against the worked examples of
// the noise-at-work standard's annexes, and the residual-noise correction.
//
// Where the numbers come from: the annexes' inputs and printed results as transcribed in the
// reference data of the open acoustics library "phonometry" (tests/reference_data/hearing.py,
// ISO9612_ANNEX_D/E/F) and its occupational-exposure module (Table C.4, u2 by class, u3); the
// same task-based example (84.3 dB, U = 3.2 dB, u = 2.0 dB) is printed in that project's
// example report (.github/reports/iso9612_exposure_example.pdf). The standard itself was not
// at hand. Each expected value below was also recomputed by hand from the formulas in
// core/ExposureUncertainty.h before it was written down.
#include "core/ExposureUncertainty.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

double tenth(double v)
{
    return std::round(v * 10.0) / 10.0;
}

ExposureInput welders(bool withDurationRanges)
{
    // Annex D: a welder's day of three tasks, class 2 instrument.
    ExposureInput in;
    in.strategy = ExposureStrategy::TaskBased;
    in.tasks = {{"planning and breaks", {70.0}, 1.5, {}, {}},
                {"welding", {80.1, 82.2, 79.6}, 5.0, {}, {}},
                {"cutting and grinding", {86.5, 92.4, 89.3, 93.2, 87.8, 86.2}, 1.5, {}, {}}};
    if (withDurationRanges) {
        in.tasks[1].minHours = 4.0;
        in.tasks[1].maxHours = 6.0;
        in.tasks[2].minHours = 1.0;
        in.tasks[2].maxHours = 2.0;
    }
    return in;
}

ExposureInput samples(ExposureStrategy strategy, std::vector<double> levels, double hours)
{
    ExposureInput in;
    in.strategy = strategy;
    in.samplesDb = std::move(levels);
    in.effectiveHours = hours;
    return in;
}

} // namespace

TEST(ExposureUncertainty, WorkedExamplesToATenth)
{
    struct Case
    {
        const char *name;
        ExposureInput input;
        double lex, expandedU;
    };
    const Case cases[] = {
        // Annex D (a): task durations taken as exact: U = 2.7 dB.
        {"task-based, no duration term", welders(false), 84.3, 2.7},
        // Annex D (b): with the tasks' duration ranges (4-6 h, 1-2 h): U = 3.2 dB.
        {"task-based, duration ranges", welders(true), 84.3, 3.2},
        // Annex E: six samples of a homogeneous group over an effective day of 7.5 h. The annex
        // rounds the energy average to 88.4 dB before adding 10 lg(7.5/8) and prints 88.1; the
        // unrounded sum is 88.16, which the public transcription gives as 88.2.
        {"job-based", samples(ExposureStrategy::JobBased, {88.1, 86.1, 89.7, 86.5, 91.1, 86.7}, 7.5), 88.2,
         3.8},
        // Annex F: six whole days of fork-lift drivers, effective day 9.25 h.
        {"full-day", samples(ExposureStrategy::FullDay, {88.0, 91.9, 87.6, 90.4, 89.0, 88.4}, 9.25), 90.1,
         3.4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ExposureResult r = exposureUncertainty(c.input);
        ASSERT_EQ(r.status, ExposureStatus::Ok);
        ASSERT_TRUE(r.lex8h && r.expandedU && r.combinedU);
        EXPECT_EQ(tenth(*r.lex8h), c.lex);
        EXPECT_EQ(tenth(*r.expandedU), c.expandedU);
        EXPECT_NEAR(*r.expandedU, 1.65 * *r.combinedU, 1e-12);
        EXPECT_NEAR(*r.lexPlusU(), *r.lex8h + *r.expandedU, 1e-12);
    }
    // The annex's own rounding of the job-based level reproduces its printed 88.1.
    EXPECT_EQ(tenth(88.4 + 10 * std::log10(7.5 / 8)), 88.1);
    // The task-based example's combined standard uncertainty, as the example report prints it.
    EXPECT_EQ(tenth(*exposureUncertainty(welders(true)).combinedU), 2.0);
}

TEST(ExposureUncertainty, InstrumentClassAndRefusals)
{
    // A class 1 meter lowers u2 from 1.5 to 0.7 dB: the job-based example then has
    // U = 1.65 sqrt(c1u1^2 + 0.49 + 1).
    ExposureInput job = samples(ExposureStrategy::JobBased, {88.1, 86.1, 89.7, 86.5, 91.1, 86.7}, 7.5);
    job.meterClass = 1;
    const ExposureResult class1 = exposureUncertainty(job);
    ASSERT_TRUE(class1.expandedU && class1.c1u1);
    EXPECT_NEAR(*class1.expandedU, 1.65 * std::sqrt(*class1.c1u1 * *class1.c1u1 + 0.49 + 1.0), 1e-12);
    EXPECT_LT(*class1.expandedU, 3.8);

    struct Refusal
    {
        const char *name;
        ExposureInput input;
        ExposureStatus status;
        bool lexGiven;
    };
    ExposureInput badClass = job;
    badClass.meterClass = 3;
    ExposureInput emptyTask = welders(false);
    emptyTask.tasks[1].samplesDb.clear();
    ExposureInput zeroHours = welders(false);
    zeroHours.tasks[0].hours = 0;
    const Refusal refusals[] = {
        {"job-based needs 5 samples", samples(ExposureStrategy::JobBased, {85, 86, 87, 88}, 8),
         ExposureStatus::TooFewSamples, true},
        {"full-day needs 3 days", samples(ExposureStrategy::FullDay, {85, 86}, 8),
         ExposureStatus::TooFewSamples, true},
        {"spread beyond the table", samples(ExposureStrategy::FullDay, {70, 85, 100}, 8),
         ExposureStatus::SpreadTooLarge, true},
        {"no sample", samples(ExposureStrategy::FullDay, {}, 8), ExposureStatus::NoSamples, false},
        {"task without sample", emptyTask, ExposureStatus::NoSamples, false},
        {"task of no duration", zeroHours, ExposureStatus::BadDuration, false},
        {"meter class 3", badClass, ExposureStatus::BadMeterClass, false},
    };
    for (const Refusal &c : refusals) {
        SCOPED_TRACE(c.name);
        const ExposureResult r = exposureUncertainty(c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.expandedU);
        EXPECT_EQ(bool(r.lex8h), c.lexGiven);
    }
}

TEST(ExposureUncertainty, TableC4ReadsBetweenItsCells)
{
    // On the grid: the table's own cells.
    EXPECT_DOUBLE_EQ(*samplingContribution(6, 2.0), 1.4);
    EXPECT_DOUBLE_EQ(*samplingContribution(30, 6.0), 2.0);
    // Half way between u1 = 2.0 and 2.5 at N = 6 (1.4 and 1.9), and between N = 10 and 12 at
    // u1 = 1.0 (0.4 and 0.3).
    EXPECT_NEAR(*samplingContribution(6, 2.25), 1.65, 1e-12);
    EXPECT_NEAR(*samplingContribution(11, 1.0), 0.35, 1e-12);
    // Towards zero spread the term vanishes; beyond 30 samples the row of 30 holds.
    EXPECT_NEAR(*samplingContribution(6, 0.25), 0.15, 1e-12);
    EXPECT_DOUBLE_EQ(*samplingContribution(100, 2.0), 0.4);
    EXPECT_FALSE(samplingContribution(2, 1.0));
    EXPECT_FALSE(samplingContribution(10, 6.01));
}

TEST(ResidualNoise, ThreeDecibelRule)
{
    struct Case
    {
        double measured, residual, level;
        bool corrected, upperBound;
    };
    const Case cases[] = {
        {60.0, 49.0, 60.0, false, false},                                          // 11 dB: no correction
        {60.0, 50.0, 60.0 + 10 * std::log10(1 - 0.1), true, false},                // 10 dB: 59.54
        {60.0, 54.0, 60.0 + 10 * std::log10(1 - std::pow(10, -0.6)), true, false}, // 6 dB: 58.74
        {60.0, 56.9, 60.0 + 10 * std::log10(1 - std::pow(10, -0.31)), true, false},
        {60.0, 57.0, 60.0, false, true}, // 3 dB: upper bound
        {60.3, 57.3, 60.3, false, true}, // 3 dB in binary arithmetic
        {55.0, 58.0, 55.0, false, true}, // residual above the level
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.measured << " over " << c.residual);
        const ResidualCorrection r = correctForResidual(c.measured, c.residual);
        EXPECT_NEAR(r.levelDb, c.level, 1e-9);
        EXPECT_EQ(r.corrected, c.corrected);
        EXPECT_EQ(r.upperBound, c.upperBound);
    }
}
