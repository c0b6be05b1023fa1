// kelvara-cli: headless access to the meter, for logging on a small computer without a
// screen and for scripts. It uses the same meter link (THidDeviceAccess) as the program.
//
// Exit codes: 0 done, 1 failure (message on stderr), 2 usage error.
#include "cli/CliCommands.h"
#include "cli/CliStats.h"

#include "meter/link/uHidDeviceAccess.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    // stats reads files only: its own arguments, no event loop or device.
    if (argc >= 2 && std::strcmp(argv[1], "stats") == 0) {
        QStringList args;
        for (int i = 2; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        CliStatsOptions statsOptions;
        QString error;
        if (!parseStatsArguments(args, statsOptions, error)) {
            std::fprintf(stderr, "kelvara-cli: %s\n\n%s", error.toLocal8Bit().constData(), cliUsage());
            return 2;
        }
        return runStats(statsOptions);
    }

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
