#include "common/SimulatedMeterEnvironment.h"
#include "forms/uPublic.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "meter/ufrmConfig.h"
#include "settings/Configuration.h"
#include "settings/uIniResource.h"
#include "settings/uOption.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>

#include <memory>

namespace {

const auto *const gEnvironment = addSimulatedMeterEnvironment({.privateConfig = true, .pointDecimal = true});

QString configText()
{
    QFile f(TConfiguration::FilePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class Config : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_link = THidDeviceAccess::Create();
        m_link->HidCtrl();
        ASSERT_NE(gMeter, nullptr);
        gMeter->unplugAll();
        gMeter->plugMeter();
        gMeter->clearWrittenReports();
        HidDeviceBusy = false;
        QFile::remove(TConfiguration::FilePath());

        // The defaults of a configuration file that does not exist.
        m_option = TOption::Create();
        m_option->SetCompanyName(QString());
        m_option->SetMeasurementRange(0);
        m_option->SetSampleSpeed(false);
        m_option->SetWeight(true);
        m_option->SetMAXWorkMode(false);
        m_option->SetSyncSystemTime(false);
        m_option->SetLowdBAlarm(30);
        m_option->SetHighdBAlarm(45);
        m_option->SetAlarmSound(true);
    }

    void TearDown() override
    {
        m_form.reset();
        m_option->Free();
        m_link->Free();
        HidDeviceBusy = false;
    }

    TfrmConfig *open()
    {
        m_form.reset(TfrmBase::New<TfrmConfig>());
        return m_form.get();
    }

    // SetMode parameters written to the meter so far.
    QList<int> sentModes() const
    {
        QList<int> modes;
        for (const QByteArray &r : gMeter->writtenReports()) {
            if (r.size() >= 3 && quint8(r[0]) == 0x00 && quint8(r[1]) == 0x56)
                modes << quint8(r[2]);
        }
        return modes;
    }

    THidDeviceAccess *m_link = nullptr;
    TOption *m_option = nullptr;
    ScopedMessageBoxHook m_boxes;
    std::unique_ptr<TfrmConfig> m_form;
};

TEST_F(Config, DefaultsOpenAsDesignedAndSendZero)
{
    TfrmConfig *f = open();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("System config"));
    EXPECT_EQ(f->pcOption()->currentIndex(), 0);
    EXPECT_EQ(f->pcOption()->count(), 3);
    EXPECT_EQ(f->cboMeasurementRange()->currentText(), QStringLiteral("30-130"));
    EXPECT_EQ(f->cboMeasurementRange()->count(), 5);
    EXPECT_FALSE(f->cboMeasurementRange()->isEditable());
    EXPECT_EQ(f->rgSampleSpeed()->Items(), (QStringList{QStringLiteral("Fast"), QStringLiteral("Slow")}));
    EXPECT_EQ(f->rgSampleSpeed()->ItemIndex(), 1);
    EXPECT_EQ(f->rgWeight()->ItemIndex(), 0);
    EXPECT_FALSE(f->chkMAXWorkMode()->isChecked());
    EXPECT_TRUE(f->chkSyncSystemTime()->isHidden());
    EXPECT_EQ(f->edtLowdBAlarm()->value(), 30);
    EXPECT_EQ(f->edtHighdBAlarm()->value(), 45);
    EXPECT_TRUE(f->rbtnAlarmSoundOn()->isChecked());
    EXPECT_FALSE(f->rbtnAlarmSoundOff()->isChecked());
    // The separators are shown and cannot be edited.
    EXPECT_EQ(f->edtNumberDecimal()->text(), QStringLiteral("."));
    EXPECT_EQ(f->edtNumberThousand()->text(), QStringLiteral(","));
    EXPECT_FALSE(f->edtNumberDecimal()->isEnabled());
    EXPECT_FALSE(f->edtNumberThousand()->isEnabled());

    f->btnSaveClick();
    EXPECT_EQ(sentModes(), QList<int>{0x00});
    EXPECT_EQ(f->ModalResult(), TfrmConfig::mrOk);
    EXPECT_TRUE(m_boxes.calls().isEmpty());
    // All eleven keys were written.
    const QString ini = configText();
    for (const char *key : {"CompanyName=", "MeasurementRange=0", "SampleSpeed=0", "Weight=1",
                            "MAXWorkMode=0", "SyncSystemTime=0", "LowdBAlarm=30", "HighdBAlarm=45",
                            "AlarmSound=1", "LowdBColor=32768", "HighdBColor=255"})
        EXPECT_TRUE(ini.contains(QLatin1String(key))) << key;
}

TEST_F(Config, ChosenSettingsAreSavedAndSent)
{
    TfrmConfig *f = open();
    f->cboMeasurementRange()->setCurrentIndex(f->cboMeasurementRange()->findText(QStringLiteral("60-110")));
    f->rgSampleSpeed()->Button(0)->click();
    f->rgWeight()->Button(1)->click();
    f->chkMAXWorkMode()->click();
    f->rbtnAlarmSoundOff()->click();
    f->edtCompanyName()->setText(QStringLiteral("Acoustic Lab 声学"));
    f->btnSaveClick();

    EXPECT_EQ(sentModes(), QList<int>{0x73});
    EXPECT_EQ(m_option->MeasurementRange(), 3);
    EXPECT_TRUE(m_option->SampleSpeed());
    EXPECT_FALSE(m_option->Weight());
    EXPECT_TRUE(m_option->MAXWorkMode());
    EXPECT_FALSE(m_option->AlarmSound());
    EXPECT_EQ(m_option->CompanyName(), QStringLiteral("Acoustic Lab 声学"));

    // Reopening shows what was saved.
    TfrmConfig *g = open();
    EXPECT_EQ(g->cboMeasurementRange()->currentText(), QStringLiteral("60-110"));
    EXPECT_EQ(g->rgSampleSpeed()->ItemIndex(), 0);
    EXPECT_EQ(g->rgWeight()->ItemIndex(), 1);
    EXPECT_TRUE(g->chkMAXWorkMode()->isChecked());
    EXPECT_TRUE(g->rbtnAlarmSoundOff()->isChecked());
    EXPECT_EQ(g->edtCompanyName()->text(), QStringLiteral("Acoustic Lab 声学"));
}

TEST_F(Config, AlarmRules)
{
    struct Case
    {
        int oldLow, oldHigh, low, high;
        int savedLow, savedHigh;
    } cases[] = {
        {30, 45, 50, 45, 50, 45},                           // low taken, high below it refused
        {30, 45, 0, 40, 30, 40},                            // low 0 refused; high compared with the old low
        {30, 45, 0, 20, 30, 45},  {30, 45, 35, 35, 35, 35}, // equal is accepted
        {30, 45, 60, 90, 60, 90},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << "/" << c.high);
        m_option->SetLowdBAlarm(c.oldLow);
        m_option->SetHighdBAlarm(c.oldHigh);
        TfrmConfig *f = open();
        f->edtLowdBAlarm()->setValue(c.low);
        f->edtHighdBAlarm()->setValue(c.high);
        f->btnSaveClick();
        EXPECT_EQ(m_option->LowdBAlarm(), c.savedLow);
        EXPECT_EQ(m_option->HighdBAlarm(), c.savedHigh);
        EXPECT_TRUE(configText().contains(QStringLiteral("HighdBAlarm=%1").arg(c.savedHigh)));
    }
    EXPECT_TRUE(m_boxes.calls().isEmpty());
}

TEST_F(Config, MeterAbsentOrBusySavesButStaysOpen)
{
    struct Case
    {
        bool plugged, busy;
        const char *message;
    } cases[] = {
        {false, false, "Kelvara is disconnected."},
        {true, true, "Kelvara is busy, it is used by another window."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        gMeter->unplugAll();
        if (c.plugged)
            gMeter->plugMeter();
        gMeter->clearWrittenReports();
        HidDeviceBusy = c.busy;
        TfrmConfig *f = open();
        f->edtLowdBAlarm()->setValue(40);
        const int boxes = int(m_boxes.calls().size());
        f->btnSaveClick();
        EXPECT_EQ(f->ModalResult(), 0);
        ASSERT_EQ(m_boxes.calls().size(), boxes + 1);
        EXPECT_EQ(m_boxes.calls().last().text, QLatin1String(c.message));
        EXPECT_EQ(m_boxes.calls().last().flags, MB_ICONERROR);
        EXPECT_TRUE(sentModes().isEmpty());
        EXPECT_EQ(HidDeviceBusy, c.busy); // never taken, never cleared
        EXPECT_TRUE(configText().contains(QStringLiteral("LowdBAlarm=40")));
        m_option->SetLowdBAlarm(30);
    }
}

TEST_F(Config, CancelSavesAndSendsNothing)
{
    TfrmConfig *f = open();
    f->edtLowdBAlarm()->setValue(70);
    f->btnCancel()->click();
    EXPECT_EQ(f->ModalResult(), TfrmConfig::mrCancel);
    EXPECT_EQ(m_option->LowdBAlarm(), 30);
    EXPECT_TRUE(sentModes().isEmpty());
    EXPECT_FALSE(QFile::exists(TConfiguration::FilePath()));
}

TEST_F(Config, StoredRangeWithoutTableEntryFallsBackToTheFirst)
{
    for (int stored : {7, -1, 5}) {
        SCOPED_TRACE(stored);
        gMeter->clearWrittenReports();
        m_option->SetMeasurementRange(stored);
        m_option->SetSampleSpeed(true);
        TfrmConfig *f = open();
        EXPECT_EQ(f->cboMeasurementRange()->currentText(), QStringLiteral("30-130"));
        f->btnSaveClick();
        EXPECT_EQ(sentModes(), QList<int>{0x40});
        EXPECT_EQ(m_option->MeasurementRange(), 0);
    }
}

TEST_F(Config, UnwritableConfigurationFileIsReported)
{
    // A folder in place of the file: the save fails and nothing is sent.
    const QString path = gEnvironment->configFolder()->filePath(QStringLiteral("blocked/Config.ini"));
    ASSERT_TRUE(QDir().mkpath(path));
    TConfiguration::SetFileOverride(path);
    TfrmConfig *f = open();
    f->btnSaveClick();
    TConfiguration::SetFileOverride(gEnvironment->configFolder()->filePath(QStringLiteral("Config.ini")));
    ASSERT_EQ(m_boxes.calls().size(), 1);
    EXPECT_TRUE(m_boxes.calls()[0].text.startsWith(QStringLiteral("Unable to write to")));
    EXPECT_EQ(f->ModalResult(), 0);
    EXPECT_TRUE(sentModes().isEmpty());
}

TEST_F(Config, TranslatedCaptionsReLayTheRangeRow)
{
    setLanguageFolder(QStringLiteral(KELVARA_SOURCE_DIR "/resources/language"));
    ASSERT_TRUE(SelectLanguage(QStringLiteral("chinese")));
    TfrmConfig *f = open();
    SelectLanguage(QString());
    setLanguageFolder(QString());

    EXPECT_EQ(f->windowTitle(), QStringLiteral("系统设置"));
    EXPECT_EQ(f->lblMeasurementRange()->text(), QStringLiteral("测量范围"));
    EXPECT_EQ(f->rgSampleSpeed()->Items(), (QStringList{QStringLiteral("快"), QStringLiteral("慢")}));
    EXPECT_EQ(f->rgSampleSpeed()->ItemIndex(), 1);
    // The list follows the label at 10 pixels and ends 7 pixels before the unit.
    EXPECT_EQ(f->lblMeasurementRange()->x(), f->rgSampleSpeed()->x());
    EXPECT_EQ(f->cboMeasurementRange()->x(),
              f->lblMeasurementRange()->x() + f->lblMeasurementRange()->width() + 10);
    EXPECT_EQ(f->cboMeasurementRange()->x() + f->cboMeasurementRange()->width(),
              f->lblMeasurementRangeUnit()->x() - 7);
}

} // namespace
