// A HID backend with a simulated meter behind it, for tests, demonstrations and the
// command-line tool's --simulate. The meter speaks the protocol of core/MeterProtocol.h:
//
//   ReadLevel      answered with a LevelReply: the next level of a scripted list (cycled),
//                  or, without a script, a plausible noise curve around a settable mean
//   SetMode        sets the meter's mode byte (bit 7 dropped); no answer
//   ImportRequest  answered with ImportReady 0xEF (or a refusal when told); restarts the log
//   ReadBlock      answered with the next 8 bytes of the stored log until the log ends, then
//                  silence (or silence, or an unplug, after a set number of blocks)
//   anything else  silence
//
// Every answer arrives later through the event loop (after the reply delay; with 0 as a
// queued event), never synchronously inside write(). Devices can be plugged and unplugged at
// run time, including foreign ones (a keyboard, a 0x1234/0x5678 device); each plug and
// unplug emits deviceChange() at once.
//
// GUI thread only.
#pragma once

#include "core/StoredDataParser.h"
#include "link/HidBackend.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

class SimulatedMeterDevice;

class SimulatedMeter : public HidBackend
{
    Q_OBJECT
public:
    explicit SimulatedMeter(QObject *parent = nullptr);
    ~SimulatedMeter() override;

    QList<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidBackendDevice> take(const HidDeviceInfo &info,
                                           HidOpenStatus *status = nullptr) override;

    // Plugging in; each returns the new device's path (unique for the backend's life).
    QString plugMeter();
    QString plugFallbackDevice();
    QString plugKeyboard();
    QString plugDevice(std::uint16_t vendorId, std::uint16_t productId, const QString &product,
                       int inputReportLength = 65, int outputReportLength = 65);
    // Unplugs one device (false when no such device is plugged in); a taken device then
    // reports removed() and fails every write.
    bool unplug(const QString &path);
    void unplugAll();
    // A device that is listed but cannot be opened (take() says PermissionDenied). Like a
    // node's permissions, it matters when the device is taken: a device taken already stays
    // open. May be set before the plug (see nextPath()).
    void setAccessDenied(const QString &path, bool denied);
    // The path the next plugged device gets.
    QString nextPath() const;
    // Another program holds the exclusive-use lock of the device with this path
    // (lockExclusive() says HeldElsewhere while this is set); may be set before the plug.
    void setHeldElsewhere(const QString &path, bool held);

    // Meter behaviour (shared by every simulated meter of this backend).
    void setReplyDelayMs(int ms) { m_replyDelayMs = ms < 0 ? 0 : ms; }
    int replyDelayMs() const { return m_replyDelayMs; }
    // Levels in tenths of dB, answered in order and then from the start again. An empty
    // list switches to the noise curve.
    void setLevelScript(std::vector<unsigned> tenths);
    // Mean of the noise curve in dB (default 65.0); the curve wanders a few dB around it.
    void setLevelMean(double dB) { m_mean = dB; }
    void setNoiseSeed(std::uint32_t seed);
    void setModeByte(std::uint8_t modeByte) { m_modeByte = modeByte & 0x7F; }
    std::uint8_t modeByte() const { return m_modeByte; }
    void setStoredLog(std::vector<std::uint8_t> stream) { m_log = std::move(stream); }
    const std::vector<std::uint8_t> &storedLog() const { return m_log; }
    void setRefuseImport(bool refuse) { m_refuse = refuse; }
    // The meter stops answering ReadBlock after n blocks of one download (-1: never).
    void setSilentAfterBlocks(int n) { m_silentAfter = n; }
    // The meter is unplugged instead of answering the ReadBlock after n blocks of one
    // download (-1: never); from the event loop, like a reply.
    void setUnplugAfterBlocks(int n) { m_unplugAfter = n; }
    // false: the meter answers nothing at all.
    void setAnswering(bool answering) { m_answering = answering; }
    // Data bytes per input report (default 64; fewer than 8 makes replies that consumers ignore).
    void setReplyDataSize(std::size_t size) { m_replyDataSize = size; }

    // What the PC wrote to any simulated device, each report as written (padded to the
    // device's output report length).
    const QList<QByteArray> &writtenReports() const { return m_written; }
    void clearWrittenReports() { m_written.clear(); }
    // DataBlocks sent in the current (or last) download.
    int blocksSent() const { return m_blocksSent; }
    // Replies (and delayed unplugs) on their way: scheduled, neither delivered nor dropped yet
    // (a reply to a device released meanwhile is dropped). A test that shows a late reply
    // reaches nobody waits for 0 instead of for a span of time.
    int pendingReplies() const { return m_pending; }

    // A few recordings (A and C weighted, crossing midnight) and their stream, for
    // demonstrations and --simulate.
    static std::vector<StoredRecording> demoRecordings();
    static std::vector<std::uint8_t> demoLog();

private:
    friend class SimulatedMeterDevice;
    struct Plugged
    {
        HidDeviceInfo info;
        SimulatedMeterDevice *taken = nullptr;
    };

    QString plug(const HidDeviceInfo &info);
    void handleCommand(SimulatedMeterDevice *device, const QByteArray &report);
    unsigned nextLevel();
    void released(SimulatedMeterDevice *device);
    bool heldElsewhere(const QString &path) const;
    // Counts one reply on its way until the returned token (kept by the reply's functor) is
    // destroyed: after delivery, or with the device the reply was bound to.
    std::shared_ptr<void> pendingReply();

    QList<Plugged> m_plugged;
    int m_nextNode = 0;
    int m_replyDelayMs = 0;
    std::vector<unsigned> m_script;
    std::size_t m_scriptPos = 0;
    double m_mean = 65.0;
    double m_walk = 0.0; // slow drift of the noise curve, dB
    std::mt19937 m_random{20180307u};
    std::uint8_t m_modeByte = 0x40; // 30-130, FAST, A, no MAX
    std::vector<std::uint8_t> m_log;
    std::size_t m_nextBlock = 0;
    int m_blocksSent = 0;
    bool m_refuse = false;
    int m_silentAfter = -1;
    int m_unplugAfter = -1;
    bool m_answering = true;
    int m_pending = 0;
    std::size_t m_replyDataSize = 64;
    QList<QByteArray> m_written;
    QSet<QString> m_heldElsewhere;
    QSet<QString> m_denied;
};
