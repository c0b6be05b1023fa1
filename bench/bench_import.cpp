// Import window figures, wall and CPU time, each printed beside a baseline measured in the same
// run, for a download of a 200,000-reading log from the simulated meter (no reply delay, idle
// ticks of 5 ms instead of 1000 ms):
//   - time per block in the block loop of the real window vs a bare listener on the same link
//     that only stores the 8 bytes and asks for the next block;
//   - parse-and-append into the window's data view (prompt, progress bar, chart line and event
//     pumps included) vs the core parser plus the record store in the window's batches without
//     any window (aim: at most 3x); further baselines: the parser alone, and the store appends
//     one by one.
// Run with QT_QPA_PLATFORM=offscreen. Not a test: it prints figures and always succeeds.
#include "BenchCommon.h"
#include "GuiBench.h"
#include "core/MeterProtocol.h"
#include "core/RecordStore.h"
#include "core/StoredDataParser.h"
#include "dataview/ufrmDataView.h"
#include "forms/uPublic.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "meter/ufrmImport.h"
#include "settings/Configuration.h"
#include "settings/uOption.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <span>
#include <vector>

namespace {

constexpr int kReadings = 200'000;
constexpr int kRuns = 3;
constexpr int kIdleMs = 5;

SimulatedMeter *gMeter = nullptr;

// Runs the event loop until pred holds or timeoutMs passes.
bool waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    if (pred())
        return true;
    QEventLoop loop;
    QTimer poll, deadline;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(0);
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    loop.exec();
    return pred();
}

// Microseconds per block, from milliseconds for `blocks` blocks.
Timing perBlock(Timing total, std::size_t blocks)
{
    if (blocks == 0)
        return {};
    return {total.wallMs * 1e3 / double(blocks), total.cpuMs * 1e3 / double(blocks)};
}

std::vector<uint8_t> makeLog()
{
    // Recordings of 10,000 readings each, A and C weighted, every second.
    std::vector<StoredRecording> recordings;
    for (int r = 0; r < kReadings / 10'000; ++r) {
        StoredRecording rec;
        rec.year = 2024;
        rec.month = 1 + r % 12;
        rec.day = 1 + r;
        rec.hour = r % 24;
        rec.interval = 1;
        rec.modeByte = (r % 2) ? 0x50 : 0x40;
        for (int i = 0; i < 10'000; ++i)
            rec.levels.push_back(300 + unsigned((i * 7919 + r) % 900));
        recordings.push_back(std::move(rec));
    }
    std::vector<uint8_t> log;
    if (encodeStoredLog(recordings, log) != StoredLogStatus::Ok)
        std::fprintf(stderr, "cannot encode the log\n");
    return log;
}

// The bare block loop: a listener that only collects the blocks and asks for the next one,
// ending after kIdleMs * 4 of silence like the window. Returns the time per block (the silence
// at the end left out).
Timing bareBlockLoop(std::size_t *blocksOut)
{
    THidDeviceAccess *link = THidDeviceAccess::Create();
    std::vector<uint8_t> received;
    const CommandReport readBlock = buildCommand(MeterCommand::ReadBlock);
    QElapsedTimer sinceLast;
    Stopwatch total;
    Timing untilLast;
    bool ready = false;
    link->ClearReceive();
    link->SetOnReadData([&](THidDeviceAccess *sender) {
        const QList<int> &data = sender->Receive();
        if (!isMeterReply(std::size_t(data.size())))
            return;
        if (ready) {
            for (int i = 0; i < 8; ++i)
                received.push_back(uint8_t(data[i]));
        } else {
            ready = true;
            total.restart();
        }
        untilLast = Timing::of(total);
        sinceLast.start();
        link->WriteDevice(std::span<const uint8_t>(readBlock));
    });
    const CommandReport request = buildCommand(MeterCommand::ImportRequest);
    link->WriteDevice(std::span<const uint8_t>(request));
    waitFor([&] { return ready && sinceLast.elapsed() > 4 * kIdleMs; }, 600'000);
    link->SetOnReadData(nullptr);
    link->Free();
    *blocksOut = received.size() / 8;
    return perBlock(untilLast, *blocksOut);
}

struct WindowRun
{
    Timing perBlock;
    Timing parse;
    std::size_t blocks = 0;
    int records = 0;
};

WindowRun windowImport(TfrmImport *form)
{
    WindowRun run;
    Stopwatch firstBlock, parse;
    bool parsing = false;
    Timing lastBlock;
    const QMetaObject::Connection c =
        QObject::connect(form, &TfrmImport::OperatePromptShown, [&](const QString &text) {
            if (text.startsWith(QLatin1String("Start import"))) {
                firstBlock.restart();
            } else if (text.startsWith(QLatin1String("Importing"))) {
                lastBlock = Timing::of(firstBlock);
            } else if (text.startsWith(QLatin1String("Start parse"))) {
                parse.restart();
                parsing = true;
            }
        });
    const int before = form->DataView()->RecordCount();
    if (!form->Start())
        return run;
    waitFor([&] { return parsing && !form->Parsing(); }, 600'000);
    run.parse = Timing::of(parse);
    QObject::disconnect(c);
    run.blocks = form->ReceivedData().size() / 8;
    run.perBlock = perBlock(lastBlock, run.blocks);
    run.records = form->DataView()->RecordCount() - before;
    return run;
}

enum class StoreMode { None, OneByOne, Batched };

// The core parser over the same bytes in the window's chunks, optionally appending to a record
// store without any window: one append per reading, or one batch per chunk into a store reserved
// for the download (what the window does).
Timing coreParse(const std::vector<uint8_t> &bytes, StoreMode mode)
{
    return bestOf(kRuns, [&] {
        Stopwatch t;
        StoredDataParser parser;
        std::vector<StoredReading> out;
        std::vector<RecordReading> batch;
        RecordStore store;
        if (mode == StoreMode::Batched)
            store.reserve(bytes.size() / 3 * 2 + 2);
        for (std::size_t pos = 0; pos < bytes.size() && !parser.ended(); pos += 1024) {
            out.clear();
            parser.feed(bytes.data() + pos, std::min<std::size_t>(1024, bytes.size() - pos), out);
            if (mode == StoreMode::OneByOne) {
                for (const StoredReading &reading : out)
                    store.append({.meaValue = reading.value(),
                                  .weightA = reading.aWeight,
                                  .date = reading.date(),
                                  .time = reading.time()});
            } else if (mode == StoreMode::Batched) {
                batch.clear();
                for (const StoredReading &reading : out)
                    batch.push_back({.meaValue = reading.value(),
                                     .weightA = reading.aWeight,
                                     .date = reading.date(),
                                     .time = reading.time()});
                store.appendReadings(batch);
            }
            benchmark::DoNotOptimize(out.data());
        }
        parser.finish();
        benchmark::DoNotOptimize(store.recordCount());
        return Timing::of(t);
    });
}

} // namespace

int main(int argc, char **argv)
{
    preferOffscreenPlatform();
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    keepOptionsIn(dir);
    ScopedMessageBoxHook boxes;
    SetHidBackendFactory([] {
        auto meter = std::make_unique<SimulatedMeter>();
        gMeter = meter.get();
        return std::unique_ptr<HidBackend>(std::move(meter));
    });
    THidDeviceAccess *link = THidDeviceAccess::Create();
    link->HidCtrl();
    gMeter->unplugAll();
    gMeter->plugMeter();
    gMeter->setReplyDelayMs(0);
    const std::vector<uint8_t> log = makeLog();
    gMeter->setStoredLog(log);
    std::printf("import benchmark: %d readings, %zu bytes, %zu blocks\n", kReadings, log.size(),
                dataBlockCount(log.size()));

    std::size_t bareBlocks = 0;
    const Timing barePerBlock = bestOf(kRuns, [&] { return bareBlockLoop(&bareBlocks); });
    gMeter->clearWrittenReports();

    TfrmImport *form = TfrmBase::New<TfrmImport>();
    form->SetIdleInterval(kIdleMs);
    form->resize(1200, 700);
    form->show();
    QCoreApplication::processEvents();

    WindowRun best;
    best.perBlock = best.parse = {1e300, 1e300};
    for (int r = 0; r < kRuns; ++r) {
        form->ClearData();
        gMeter->clearWrittenReports();
        const WindowRun run = windowImport(form);
        if (run.records != kReadings || run.blocks != dataBlockCount(log.size()))
            std::printf("run %d: %d records from %zu blocks (expected %d from %zu)\n", r, run.records,
                        run.blocks, kReadings, dataBlockCount(log.size()));
        if (run.perBlock.wallMs < best.perBlock.wallMs)
            best.perBlock = run.perBlock;
        if (run.parse.wallMs < best.parse.wallMs)
            best.parse = run.parse;
        best.blocks = run.blocks;
        best.records = run.records;
    }
    const std::vector<uint8_t> bytes = form->ReceivedData();
    const Timing parser = coreParse(bytes, StoreMode::None);
    const Timing oneByOne = coreParse(bytes, StoreMode::OneByOne);
    const Timing batches = coreParse(bytes, StoreMode::Batched);

    std::printf("best of %d runs; %zu blocks, %d records per run\n", kRuns, best.blocks, best.records);
    printTimingRatio("block loop, window", best.perBlock, "bare listener on the same link", barePerBlock,
                     "bound by the meter, not the program", "us/block");
    printTimingRatio("parse and append 200k, window", best.parse, "core parser + store, batches", batches,
                     "aim: at most 3x");
    printTimingRatio("parse and append 200k, window", best.parse, "core parser + store, one by one", oneByOne,
                     "window overhead");
    printTimingRatio("parse and append 200k, window", best.parse, "core parser alone", parser,
                     "everything after the parse");
    printTimingRatio("core parser + store, batches", batches, "core parser alone", parser,
                     "the store's own cost");
    if (!boxes.calls().isEmpty())
        std::printf("message boxes: %lld, first: %s\n", static_cast<long long>(boxes.calls().size()),
                    qPrintable(boxes.calls().first().text));

    delete form;
    link->Free();
    TConfiguration::SetFileOverride({});
    return 0;
}
