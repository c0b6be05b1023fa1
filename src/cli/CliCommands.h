// The commands of kelvara-cli that come with the program (rows in CliCommandTable.cpp).
// Each returns the exit code: 0 done, 1 failure (message on stderr).
#pragma once

class CliArgs;
class THidDeviceAccess;

// devices: the HID devices, the meter marked. Needs the link.
int runDevices(const CliArgs &args, THidDeviceAccess *link);
// level [--count N] [--interval MS]. Needs the meter.
int runLevel(const CliArgs &args, THidDeviceAccess *link);
// download [-o FILE] [--idle-ms MS] [--wait-ms MS]. Needs the meter.
int runDownload(const CliArgs &args, THidDeviceAccess *link);
// parse STREAM.bin [-o FILE]: decodes a saved stored-data stream; link is not used.
int runParse(const CliArgs &args, THidDeviceAccess *link);
// set-mode --range R [--fast] [--weight A|C] [--max]. Needs the meter.
int runSetMode(const CliArgs &args, THidDeviceAccess *link);

// True when the link has a meter; says why not on stderr.
bool meterReady(THidDeviceAccess *link);
