// A fake hidapi layer: the hid_* functions the real HidapiBackend calls, defined here and
// linked into a test (or benchmark) program in place of the library's, with fake devices
// behind them, the way a stock Linux desktop presents them:
//
// - every plugged device has a node file <root>/dev/hidrawN (so open(), permissions and
//   flock() are real) and a report descriptor <root>/sys/class/hidraw/hidrawN/device/
//   report_descriptor (the backend is pointed at <root>/sys);
// - every open handle of a node gets its own copy of every input report, up to 64 queued
//   (later ones are dropped, as the kernel does); reads wait with a time limit;
// - an unplugged device's node disappears and its handles' reads fail once their queue is
//   empty, its writes fail at once;
// - a meter device answers the meter's commands on a thread of its own after a set delay,
//   from a stored log, and can be told to fall silent after some blocks, to refuse, to answer
//   nothing, or to be unplugged after some blocks.
//
// All functions are thread-safe. The fake keeps global state: reset() between tests.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace fakehid {

struct MeterBehaviour
{
    int replyDelayUs = 0;          // from the write to the reply's arrival
    std::vector<std::uint8_t> log; // the stored-data stream
    int silentAfterBlocks = -1;    // stop answering ReadBlock after that many (-1: never)
    int unplugAfterBlocks = -1;    // unplug the meter instead of answering block n+1
    bool refuse = false;           // ImportReady with a refusal
    bool answering = true;         // false: no answer to anything
};

// Forgets every device; the fake's files live under root (a temporary folder of the caller)
// and HidapiBackend reads descriptors from root + "/sys".
void reset(const QString &root);
QString sysfsRoot();

// Plugs a device in; returns its node path. A meter (0x64BD/0x74E3) answers its commands.
QString plug(std::uint16_t vendorId, std::uint16_t productId, const QString &product);
QString plugMeter();
// Unplugs a device: its node goes, reads of its open handles fail, writes fail.
void unplug(const QString &path);

void setMeterBehaviour(const MeterBehaviour &behaviour);

// Counters.
int openCount(const QString &path);      // hid_open_path calls that succeeded, in total
bool readerWaiting(const QString &path); // a read of the device waits now
int writeCount(const QString &path);     // reports written
int blocksSent();                        // DataBlocks answered since the last ImportRequest
// Writes that began while a read of the same device was waiting and returned while that same
// wait still went on: the write did not wait for the reader.
int writesDuringReadWait();

} // namespace fakehid
