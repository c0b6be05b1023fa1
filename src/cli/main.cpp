// kelvara-cli: headless access to the meter, for logging on a small computer without a
// screen and for scripts. It uses the same meter link (THidDeviceAccess) as the program.
//
// Exit codes: 0 done, 1 failure (message on stderr), 2 usage error.
#include "cli/CliCommands.h"
#include "cli/CliMonitor.h"

#include "meter/link/uHidDeviceAccess.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

// monitor has its own options (see CliMonitor.h): the index of its name in argv, or 0.
int monitorCommandIndex(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            continue;
        return std::strcmp(argv[i], "monitor") == 0 ? i : 0;
    }
    return 0;
}

int runMonitorMain(int argc, char **argv, int index)
{
    bool simulate = false;
    for (int i = 1; i < index; ++i) {
        if (!std::strcmp(argv[i], "--simulate")) {
            simulate = true;
        } else if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            std::fputs(cliUsage(), stdout);
            return 0;
        } else {
            std::fprintf(stderr, "kelvara-cli: unknown option \"%s\"\n\n%s", argv[i], cliUsage());
            return 2;
        }
    }
    MonitorArgs args;
    QString usageError;
    if (!parseMonitorArguments(argc, argv, index + 1, args, usageError)) {
        std::fprintf(stderr, "kelvara-cli: %s\n\n%s", usageError.toLocal8Bit().constData(), cliUsage());
        return 2;
    }
    QCoreApplication app(argc, argv);
    if (simulate)
        UseSimulatedMeterBackend();
    THidDeviceAccess *link = THidDeviceAccess::Create();
    int code = 1;
    if (link->HidDevice())
        code = runMonitorCommand(args, link);
    else
        std::fputs("kelvara-cli: no meter found (vendor 64bd, product 74e3)\n", stderr);
    link->Free();
    THidDeviceAccess::ReleaseInstance();
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    if (const int index = monitorCommandIndex(argc, argv))
        return runMonitorMain(argc, argv, index);
    CliOptions options;
    QString usageError;
    if (!parseCliArguments(argc, argv, options, usageError)) {
        std::fprintf(stderr, "kelvara-cli: %s\n\n%s", usageError.toLocal8Bit().constData(), cliUsage());
        return 2;
    }
    if (options.help) {
        std::fputs(cliUsage(), stdout);
        return 0;
    }

    // parse works on a file alone and needs no event loop or device.
    if (options.command == CliCommand::Parse)
        return runParse(options);

    QCoreApplication app(argc, argv);
    if (options.simulate)
        UseSimulatedMeterBackend();
    const int code = runMeterCommand(options);
    // Close the devices and stop their readers while the application still exists.
    THidDeviceAccess::ReleaseInstance();
    return code;
}
