// The live window measuring the meter on this PC says so when that meter cannot be read while
// it measures (unplugged; back but held by another program; back but not accessible), over
// the real hidapi backend and the fake hid layer, and says nothing while the meter works.
#include "dataview/ufrmDataView.h"
#include "forms/uPublic.h"
#include "link/FakeHidapi.h" // tests/link: the fake hid layer
#include "link/HidapiBackend.h"
#include "link/WithoutPermissionOverride.h"
#include "link/uHidDeviceAccess.h"
#include "meter/AlarmSound.h"
#include "meter/LocalMeterBanner.h"
#include "meter/ufrmRealTimeMeasure.h"
#include "settings/Configuration.h"
#include "settings/uIniResource.h"
#include "settings/uOption.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class LiveMeterState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        TConfiguration::SetFileOverride(m_root.filePath(QStringLiteral("Config.ini")));
        TPublicHelper::setLocalSeparators(QStringLiteral("."), QStringLiteral(","));
        fakehid::reset(m_root.path());
        setHidrawSysfsRoot(fakehid::sysfsRoot());
        THidDeviceAccess::ReleaseInstance();
        SetHidBackendFactory(nullptr); // the real backend
        HidDeviceBusy = false;
        m_meter = fakehid::plugMeter();
        m_link = THidDeviceAccess::Create();
        ASSERT_NE(m_link->HidDevice(), nullptr);
        m_form.reset(TfrmBase::New<TfrmRealTimeMeasure>());
        m_form->SetPollInterval(5);
        m_form->SetAlarmSoundPlayer(&m_sounds);
        m_form->resize(900, 600);
    }

    void TearDown() override
    {
        if (m_form) {
            m_form->Stop();
            m_form->DataView()->ClearData();
        }
        m_form.reset();
        if (m_locked >= 0)
            ::close(m_locked);
        m_link->Free();
        THidDeviceAccess::ReleaseInstance();
        setHidrawSysfsRoot(QString());
        fakehid::reset(m_root.path());
        EXPECT_FALSE(HidDeviceBusy);
    }

    // What the udev monitor does on a plug or unplug (no udev daemon runs here).
    void deviceEvent() { emit m_link->HidCtrl()->deviceChange(); }
    int records() { return m_form->DataView()->RecordCount(); }
    bool readingsFlow()
    {
        const int before = records();
        return QTest::qWaitFor([&] { return records() > before; }, 3000);
    }
    QLabel *band() { return m_form->findChild<QLabel *>(QStringLiteral("lblMeterState")); }
    bool bandShown() { return band() && !band()->isHidden(); }
    bool bandSays(const char *text) { return bandShown() && band()->text() == QLatin1String(text); }

    QTemporaryDir m_root;
    THidDeviceAccess *m_link = nullptr;
    QString m_meter;
    int m_locked = -1;
    RecordingAlarmPlayer m_sounds;
    ScopedMessageBoxHook m_boxes;
    std::unique_ptr<TfrmRealTimeMeasure> m_form;
};

const char kAway[] = "The meter was unplugged. Measuring goes on as soon as it is plugged in again.";
const char kInUse[] = "The meter is in use by another program (another Kelvara window or kelvara-cli). Close "
                      "that program or wait until it has finished, then try again.";

TEST_F(LiveMeterState, TheWindowSaysWhyTheMeterCannotBeReadWhileMeasuring)
{
    m_form->show();
    ASSERT_TRUE(m_form->Start());
    ASSERT_TRUE(readingsFlow());
    EXPECT_FALSE(bandShown()) << "a working meter: no band";

    // Unplugged: measuring goes on, the band says the meter is away.
    fakehid::unplug(m_meter);
    deviceEvent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bandShown(); }, 3000));
    EXPECT_TRUE(bandSays(kAway)) << band()->text().toStdString();
    EXPECT_TRUE(m_form->Measuring());
    const QColor away = band()->palette().color(QPalette::Window);

    // Back, but another program took its lock first.
    m_meter = fakehid::plugMeter();
    m_locked = ::open(m_meter.toLocal8Bit().constData(), O_RDWR);
    ASSERT_GE(m_locked, 0);
    ASSERT_EQ(::flock(m_locked, LOCK_EX | LOCK_NB), 0);
    deviceEvent();
    EXPECT_TRUE(bandSays(kInUse)) << (band() ? band()->text().toStdString() : "no band");
    EXPECT_NE(band()->palette().color(QPalette::Window), away) << "a refusal looks unlike waiting";
    EXPECT_TRUE(m_form->Measuring());
    // Without a udev daemon the backend notices the plug by polling: let that device change
    // pass too, so what follows cannot ride on it. Ticks go on, still refused.
    QSignalSpy polled(m_link->HidCtrl(), &HidBackend::deviceChange);
    polled.wait(5000);
    EXPECT_TRUE(bandSays(kInUse));

    // The other program ends: the window takes the meter again by itself (no device change).
    ::close(m_locked);
    m_locked = -1;
    ASSERT_TRUE(readingsFlow());
    EXPECT_FALSE(bandShown());

    // Back again after an unplug, but this user may no longer open it.
    fakehid::unplug(m_meter);
    deviceEvent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bandSays(kAway); }, 3000));
    {
        WithoutPermissionOverride asUser;
        if (asUser.active()) {
            m_meter = fakehid::plugMeter();
            ASSERT_TRUE(QFile::setPermissions(m_meter, QFileDevice::Permissions()));
            deviceEvent();
            EXPECT_TRUE(bandShown());
            EXPECT_TRUE(band()->text().startsWith(
                QLatin1String("The meter is plugged in, but this user may not open it.")))
                << band()->text().toStdString();
            ASSERT_TRUE(QFile::setPermissions(m_meter, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ReadOther | QFileDevice::WriteOther));
            deviceEvent();
            ASSERT_TRUE(readingsFlow());
            EXPECT_FALSE(bandShown());
        } else {
            m_meter = fakehid::plugMeter();
            deviceEvent();
        }
    }

    // Stopped: whatever happened, a window that does not measure shows no band.
    fakehid::unplug(m_meter);
    deviceEvent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bandShown(); }, 3000));
    m_form->Stop();
    EXPECT_FALSE(bandShown());
    EXPECT_TRUE(m_boxes.calls().isEmpty()) << m_boxes.calls().value(0).text.toStdString();
}

// A language switch reaches the band while it shows; a refusal speaks in the words of the box
// Start shows for it.
TEST_F(LiveMeterState, BandSpeaksTheWindowsLanguage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("lang.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[TfrmRealTimeMeasure]\nMessage.LocalMeterAway=Messger\xc3\xa4t getrennt\n"
               "Message.HidInUse=Messger\xc3\xa4t belegt\n");
    file.close();
    ASSERT_TRUE(m_form->Start());
    ASSERT_TRUE(readingsFlow());
    fakehid::unplug(m_meter);
    deviceEvent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bandShown(); }, 3000));

    LanguageResource()->setFileName(file.fileName());
    m_form->LoadLanguage();
    EXPECT_EQ(band()->text(), QStringLiteral("Messgerät getrennt"));
    m_meter = fakehid::plugMeter();
    m_locked = ::open(m_meter.toLocal8Bit().constData(), O_RDWR);
    ASSERT_GE(m_locked, 0);
    ASSERT_EQ(::flock(m_locked, LOCK_EX | LOCK_NB), 0);
    deviceEvent();
    EXPECT_EQ(band()->text(), QStringLiteral("Messgerät belegt"));
    LanguageResource()->setFileName(QString());
}

} // namespace
