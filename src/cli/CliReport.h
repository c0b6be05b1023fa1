// kelvara-cli report FILE.kvd... -o report.pdf [--threshold DB] [--periods D,E,N]: the measurement
// report of measurement files (each file one data group) as a PDF.
#pragma once

class CliArgs;
class THidDeviceAccess;

// Writes the report (report/MeasurementReport.h) to the --output file, replacing an earlier file
// only with a complete one. The only command that uses Qt Gui: it paints on the offscreen
// platform, so it needs no display. A file that does not exist, cannot be read or holds no
// measurement line, or a PDF that cannot be written is named on
// stderr with exit code 1. Returns the exit code.
int runReport(const CliArgs &args, THidDeviceAccess *link);
