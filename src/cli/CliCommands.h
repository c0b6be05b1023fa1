// The commands of kelvara-cli and their argument parsing.
#pragma once

#include <QString>

enum class CliCommand { None, Devices, Level, Download, Parse, SetMode };

struct CliOptions
{
    bool help = false;
    bool simulate = false;
    CliCommand command = CliCommand::None;

    // level
    int count = 0;         // readings to print; 0: until interrupted
    int intervalMs = 1000; // between two ReadLevel requests
    // download
    int idleMs = 4000;  // silence after which the download is complete
    int waitMs = 60000; // how long to wait for the meter to accept the download
    // download, parse
    QString outputFile; // empty: stdout
    // parse
    QString streamFile;
    // set-mode
    int rangeIndex = -1;
    bool fast = false;
    bool cWeighting = false;
    bool max = false;
};

const char *cliUsage();

// False with a one-line reason for any usage error (unknown command or option, missing or
// bad value, missing or extra argument).
bool parseCliArguments(int argc, char **argv, CliOptions &options, QString &error);

// parse STREAM.bin: decodes a saved stored-data stream. Returns the exit code.
int runParse(const CliOptions &options);

// devices, level, download, set-mode, over THidDeviceAccess. Needs a QCoreApplication.
int runMeterCommand(const CliOptions &options);
