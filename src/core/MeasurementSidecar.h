#pragma once
// A measurement's own record, kept beside its readings: NAME.kvd.json next to NAME.kvd. The
// measurement file stays as it is (other programs read it); everything an engineer needs to sign
// its figures lives here. Standard C++ only; nothing here throws.
//
// FORMAT (UTF-8 JSON, one object; version 1):
//   {
//     "format": "kelvara-measurement", "version": 1,
//     "site": TEXT, "meter": {"serial": TEXT, "model": TEXT, "class": 1|2},
//     "time_zone": "+HH:MM" | "-HH:MM" | "",      UTC offset of the readings' local times
//     "calibration": {"offset_db": NUMBER (tenths, -10..10), "reference_db": NUMBER|null,
//                     "meter_reading_db": NUMBER|null, "calibrator": TEXT,
//                     "date_time": "YYYY-MM-DD HH:MM:SS"|"", "end_check_db": NUMBER|null},
//     "markers": [{"label": TEXT, "reason": TEXT, "start": "YYYY-MM-DD HH:MM:SS",
//                  "end": "YYYY-MM-DD HH:MM:SS", "exclude": BOOL}, ...],
//     "exposure": {"strategy": "task-based"|"job-based"|"full-day", "effective_day_h": NUMBER,
//                  "tasks": [{"label": TEXT, "hours": NUMBER, "min_hours": NUMBER|null,
//                             "max_hours": NUMBER|null}, ...]}
//   }
// Every member is optional on reading; unknown members are ignored (a later version 1 writer
// may add some). A version above 1 is refused as a whole: it may mean something this program
// cannot tell, and guessing would sign the wrong figures. A member of the wrong type, a time
// that does not parse or a marker whose end is not after its start makes the file Corrupt.
//
// Markers' times are the readings' own local times ("time_zone" says where that is). Written
// members are in the order above; numbers are the shortest text that reads back the same, so a
// sidecar round-trips exactly.

#include "core/Calibration.h"
#include "core/ExposureUncertainty.h"
#include "core/MeasurementAdjustments.h"
#include "core/Outcome.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kSidecarVersion = 1;
inline constexpr const char *kSidecarSuffix = ".json"; // appended to the measurement file's name

struct ExposurePlan
{
    ExposureStrategy strategy = ExposureStrategy::FullDay;
    std::optional<double> effectiveDayHours; // job-based, full-day: T_e; default the measured day
    struct Task
    {
        std::string label; // the markers with this label are its samples
        double hours = 0.0;
        std::optional<double> minHours, maxHours;
        bool operator==(const Task &) const = default;
    };
    std::vector<Task> tasks;
    bool operator==(const ExposurePlan &) const = default;
};

struct MeasurementSidecar
{
    std::string site;
    std::string meterSerial;
    std::string meterModel;
    int meterClass = 2;
    std::string timeZone; // "+01:00", "" when not known
    std::optional<CalibrationRecord> calibration;
    std::vector<Marker> markers;
    std::optional<ExposurePlan> exposure;

    bool empty() const;
    bool operator==(const MeasurementSidecar &) const = default;
};

enum class SidecarStatus {
    Ok,
    Missing,      // read: no sidecar beside the file (nothing is wrong: the readings open as they are)
    Corrupt,      // read: not a sidecar this program can read; the reason says where
    NewerVersion, // read: written by a later version of the format
    ReadError,    // read: there but could not be read (permission, a folder, too large)
    WouldReplace, // write: an existing sidecar could not be read; it is not overwritten
    WriteError,   // write: the file could not be written; the earlier one is untouched
};
const char *sidecarStatusText(SidecarStatus status);

// NAME.kvd -> NAME.kvd.json
std::string sidecarPathOf(const std::string &measurementPath);

struct SidecarReadResult : Outcome<SidecarStatus>
{
    MeasurementSidecar sidecar; // empty unless Ok
};

SidecarReadResult parseSidecar(std::string_view text);
SidecarReadResult readSidecar(const std::string &sidecarPath);

std::string sidecarText(const MeasurementSidecar &sidecar);

// Writes the sidecar atomically. An existing file at the path that does not read as a sidecar
// of this version (corrupt, newer, unreadable) is kept and WouldReplace returned, unless
// replaceUnreadable says that the user agreed to replace it.
Outcome<SidecarStatus> writeSidecar(const std::string &sidecarPath, const MeasurementSidecar &sidecar,
                                    bool replaceUnreadable = false);

// "+01:00" style UTC offset text to minutes east of UTC; nullopt for anything else.
std::optional<int> utcOffsetMinutes(std::string_view text);
// The UTC offset of this computer's time zone at a wall-clock time (seconds as recordSeconds()
// counts them), as "+HH:MM"; "" when it cannot be told.
std::string localUtcOffsetAt(int64_t wallClockSeconds);
// "YYYY-MM-DDTHH:MM:SS+HH:MM" of a reading's wall-clock time in the given zone ("" zone: this
// computer's zone at that time, no offset when even that cannot be told); "" for kNoTime.
std::string isoTimeWithOffset(int64_t wallClockSeconds, const std::string &timeZone);
