// Download speed through the real hidapi backend: 5,000 blocks from a fake meter that answers
// every request 3 ms after it was written (the fake hid_* layer of the meter tests, linked in
// place of the library's). The figure is the time per block of MeterDownload over the link,
// from the download request to the last block, against the meter's own bound measured in the
// same run: a bare loop on one thread that writes ReadBlock through hid_write and waits for
// the reply in hid_read_timeout on the same fake meter, with no Qt, link or threads between.
// CPU time of the process is printed beside wall time. Not a test: it prints figures and
// always succeeds.
#include "FakeHidapi.h"
#include "core/MeterProtocol.h"
#include "core/StoredDataParser.h"
#include "link/HidapiBackend.h"
#include "link/MeterDownload.h"
#include "link/uHidDeviceAccess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <hidapi/hidapi.h>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr std::size_t kBlocks = 5000;
constexpr int kReplyDelayUs = 3000;

std::vector<std::uint8_t> logOfBlocks(std::size_t blocks)
{
    StoredRecording rec;
    rec.year = 2025;
    rec.month = 6;
    rec.day = 1;
    rec.interval = 1;
    const std::size_t pairs = (blocks * 8 - 10) / 3;
    for (std::size_t i = 0; i < 2 * pairs; ++i)
        rec.levels.push_back(400 + unsigned(i % 600));
    std::vector<std::uint8_t> out;
    encodeStoredLog({rec}, out);
    return out;
}

double cpuMs()
{
    return double(std::clock()) * 1000.0 / CLOCKS_PER_SEC;
}

struct Figures
{
    double wallMs = 0;
    double cpuMs = 0;
    std::size_t blocks = 0;
};

// The meter's bound: one thread, write, wait for the reply, next.
Figures bareLoop(const QString &path)
{
    Figures f;
    hid_device *handle = hid_open_path(path.toLocal8Bit().constData());
    if (!handle)
        return f;
    unsigned char reply[65];
    const CommandReport importRequest = buildCommand(MeterCommand::ImportRequest);
    const CommandReport readBlock = buildCommand(MeterCommand::ReadBlock);
    hid_write(handle, importRequest.data(), importRequest.size());
    hid_read_timeout(handle, reply, sizeof reply, 1000);
    QElapsedTimer wall;
    const double cpu0 = cpuMs();
    wall.start();
    for (std::size_t i = 0; i < kBlocks; ++i) {
        hid_write(handle, readBlock.data(), readBlock.size());
        if (hid_read_timeout(handle, reply, sizeof reply, 1000) <= 0)
            break;
        ++f.blocks;
    }
    f.wallMs = double(wall.nsecsElapsed()) / 1e6;
    f.cpuMs = cpuMs() - cpu0;
    hid_close(handle);
    return f;
}

// The program's download: MeterDownload over the link over HidapiBackend.
Figures linkDownload()
{
    Figures f;
    MeterDownload download;
    download.setLimits({5000, 50, 3});
    QEventLoop loop;
    QElapsedTimer wall;
    double cpu0 = 0;
    QObject::connect(&download, &MeterDownload::accepted, [&] {
        cpu0 = cpuMs();
        wall.start();
    });
    QObject::connect(&download, &MeterDownload::blockReceived, [&](const QByteArray &, std::size_t count) {
        if (count == kBlocks) {
            f.wallMs = double(wall.nsecsElapsed()) / 1e6;
            f.cpuMs = cpuMs() - cpu0;
            f.blocks = count;
        }
    });
    QObject::connect(&download, &MeterDownload::finished, &loop, &QEventLoop::quit);
    if (download.start() != MeterAccess::Ok)
        return f;
    loop.exec();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    fakehid::reset(root.path());
    setHidrawSysfsRoot(fakehid::sysfsRoot());
    const QString meter = fakehid::plugMeter();
    fakehid::MeterBehaviour behaviour;
    behaviour.replyDelayUs = kReplyDelayUs;
    behaviour.log = logOfBlocks(kBlocks);
    fakehid::setMeterBehaviour(behaviour);
    SetHidBackendFactory(nullptr); // the real backend

    std::printf("%zu blocks, the fake meter answers %.1f ms after each request\n", kBlocks,
                kReplyDelayUs / 1000.0);
    const Figures bare = bareLoop(meter);
    std::printf("meter bound (bare hid_write/hid_read loop): %8.1f ms wall, %7.1f ms CPU, %zu blocks\n",
                bare.wallMs, bare.cpuMs, bare.blocks);

    THidDeviceAccess *link = THidDeviceAccess::Create();
    const Figures program = linkDownload();
    std::printf("MeterDownload over the link and backend: %8.1f ms wall, %7.1f ms CPU, %zu blocks\n",
                program.wallMs, program.cpuMs, program.blocks);
    link->Free();
    THidDeviceAccess::ReleaseInstance();

    if (bare.blocks != kBlocks || program.blocks != kBlocks) {
        std::printf("download: incomplete run (bare %zu, program %zu blocks)\n", bare.blocks, program.blocks);
        return 0;
    }
    const double perBlock = program.wallMs / double(kBlocks);
    const double meterPerBlock = bare.wallMs / double(kBlocks);
    std::printf("download: %.2f ms per block, meter %.2f ms, ratio %.2f\n", perBlock, meterPerBlock,
                perBlock / meterPerBlock);
    return 0;
}
