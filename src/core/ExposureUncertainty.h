#pragma once
// The daily noise exposure level LEX,8h with its uncertainty by the three strategies of the
// international standard for noise exposure at work (ISO 9612), and the residual-noise
// correction of environmental measurements. Standard C++ only; levels in dB(A), durations in
// hours.
//
// Task-based: the nominal day is split into tasks m of mean duration T_m; each task has I_m
// samples L_mi (the A-weighted Leq of a marked range of that task).
//   L_m = 10 lg(mean 10^(L_mi/10)),  LEX,8h = 10 lg(sum T_m/T0 10^(L_m/10)),  T0 = 8 h
//   u^2 = sum c_a,m^2 (u_a,m^2 + u2^2 + u3^2) + sum (c_b,m u_b,m)^2
//   c_a,m = T_m/T0 10^((L_m - LEX,8h)/10)            (sensitivity to the task level)
//   u_a,m = s(L_mi) / sqrt(I_m)                        (0 for a single sample)
//   c_b,m = 4.34 c_a,m / T_m, u_b,m = (T_max - T_min)/2 (only when the task's range is known)
// Job-based and full-day: N samples L_n over the effective day T_e (job-based: random samples
// of a homogeneous group, N >= 5; full-day: whole days, N >= 3).
//   L = 10 lg(mean 10^(L_n/10)),  LEX,8h = L + 10 lg(T_e/T0)
//   u^2 = (c1 u1)^2 + u2^2 + u3^2, u1 = s(L_n) (standard deviation, N - 1)
//   c1 u1 from the standard's Table C.4 (N from 3 to 30, u1 from 0.5 to 6 dB), read between its
//   rows and columns by linear interpolation (u1 = 0 gives 0); N above 30 reads the row of 30,
//   which overstates the term. u1 above 6 dB lies outside the table: the standard asks for a
//   new measurement plan there, so no uncertainty is given.
// Both: u2 the instrument (class 1: 0.7 dB, class 2: 1.5 dB), u3 the microphone position
// (1.0 dB); U = 1.65 u (one-sided 95 %). LEX,8h + U is what is held against 80/85/87 dB(A).
//
// Residual noise (environmental measurements): with the residual level Lr measured while the
// source was off and D = L - Lr: D > 10 dB no correction; 3 dB < D <= 10 dB the source alone is
// 10 lg(10^(L/10) - 10^(Lr/10)); D <= 3 dB no correction is made and L is only an upper bound
// of the source's level.

#include <optional>
#include <string>
#include <vector>

inline constexpr double kExposureCoverageFactor = 1.65;
inline constexpr double kMicrophonePositionUncertaintyDb = 1.0;

// u2 of a sound level meter of class 1 or 2; nullopt for any other class.
std::optional<double> instrumentUncertainty(int meterClass);

enum class ExposureStrategy { TaskBased, JobBased, FullDay };
// "task-based", "job-based", "full-day"
const char *exposureStrategyKey(ExposureStrategy strategy);
std::optional<ExposureStrategy> exposureStrategyFromKey(const std::string &key);

struct ExposureTask
{
    std::string label;
    std::vector<double> samplesDb;
    double hours = 0.0;                       // mean duration per day, > 0
    std::optional<double> minHours, maxHours; // the range of its duration, when known
};

struct ExposureInput
{
    ExposureStrategy strategy = ExposureStrategy::FullDay;
    int meterClass = 2;
    double microphoneDb = kMicrophonePositionUncertaintyDb;
    std::vector<ExposureTask> tasks; // task-based
    std::vector<double> samplesDb;   // job-based, full-day
    double effectiveHours = 8.0;     // job-based, full-day: T_e
};

enum class ExposureStatus {
    Ok,
    NoSamples,      // a task without samples, or no sample at all
    TooFewSamples,  // job-based under 5, full-day under 3
    BadDuration,    // a duration that is not a positive number
    BadMeterClass,  // neither 1 nor 2
    SpreadTooLarge, // u1 beyond Table C.4 (above 6 dB): plan the measurement anew
};
const char *exposureStatusText(ExposureStatus status);

struct ExposureResult
{
    ExposureStatus status = ExposureStatus::Ok;
    std::optional<double> lex8h; // given whenever the samples allow, also without U
    std::optional<double> combinedU, expandedU;
    std::optional<double> u1, c1u1; // job-based and full-day
    double u2 = 0.0, u3 = 0.0;
    std::size_t samples = 0;
    std::optional<double> lexPlusU() const
    {
        return lex8h && expandedU ? std::optional<double>(*lex8h + *expandedU) : std::nullopt;
    }
};

ExposureResult exposureUncertainty(const ExposureInput &input);

// c1 u1 of Table C.4 for N samples of standard deviation u1; nullopt for N < 3 or u1 > 6.
std::optional<double> samplingContribution(std::size_t samples, double u1);

struct ResidualCorrection
{
    double levelDb = 0.0;    // the source's level, or the measured level when not corrected
    bool corrected = false;  // 3 < D <= 10
    bool upperBound = false; // D <= 3: the level is an upper bound only
};
ResidualCorrection correctForResidual(double measuredDb, double residualDb);
