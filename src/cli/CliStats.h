// kelvara-cli stats [--json] FILE.kvd...: acoustic figures of measurement files, each file one
// data group with its own nominal interval, all files together.
#pragma once

class CliArgs;
class THidDeviceAccess;

// Prints the figures on stdout: readable lines, or with --json one object with exactly the keys
// readings, duration_s, leq, lmin, lmax, l10, l50, l90, sel, niosh_dose_pct, niosh_twa,
// osha_dose_pct, osha_twa (null where there is no value). A file that does not exist, cannot
// be read or holds no measurement line is named on stderr and gives exit code 1, with nothing
// on stdout. Needs no meter link (link may be null). Returns the exit code.
int runStats(const CliArgs &args, THidDeviceAccess *link);
