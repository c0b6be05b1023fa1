// kelvara-cli: headless access to the meter, for logging on a small computer without a
// screen and for scripts. It uses the same meter link (THidDeviceAccess) as the program.
//
// Exit codes: see CliExitCode in CliCommands.h (0 done, 1 failure, 2 usage error, 3 download
// cut short, 4 no access to the meter, 5 meter in use by another program).
#include "cli/CliArguments.h"
#include "cli/CliCommands.h"

#include "core/KelvaraVersion.h"
#include "link/uHidDeviceAccess.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    CliArgs args;
    QString usageError;
    if (!parseCliArguments(argc, argv, cliCommands(), args, usageError)) {
        cliMessage(usageError);
        std::fprintf(stderr, "\n%s", cliUsage(cliCommands()).c_str());
        return CliExitUsage;
    }
    if (args.help) {
        std::fputs(cliUsage(cliCommands()).c_str(), stdout);
        return 0;
    }
    if (args.version) {
        std::printf("kelvara-cli %s\n", kelvara::kVersionText);
        return 0;
    }

    const CliCommandSpec &command = *args.command;
    // File commands need no event loop or device.
    if (command.needs == CliNeeds::Nothing)
        return command.run(args, nullptr);

    QCoreApplication app(argc, argv);
    if (args.simulate)
        UseSimulatedMeterBackend();
    // --device PATH|SERIAL: the link takes that meter only.
    SetMeterDeviceChoice(args.text(QStringLiteral("device")));
    THidDeviceAccess *link = THidDeviceAccess::Create();
    int code = command.needs == CliNeeds::Link ? CliExitOk : checkMeter(link);
    if (code == CliExitOk)
        code = command.run(args, link);
    link->Free();
    // Close the devices and stop their readers while the application still exists.
    THidDeviceAccess::ReleaseInstance();
    return code;
}
