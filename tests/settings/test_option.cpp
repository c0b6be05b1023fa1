#include "settings/Configuration.h"
#include "settings/uOption.h"

#include "core/FileUtils.h"
#include "settings/BuildFlavour.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

const QByteArray kDefaultSection = "[Kelvara]\n"
                                   "CompanyName=\n"
                                   "MeasurementRange=0\n"
                                   "SampleSpeed=0\n"
                                   "Weight=1\n"
                                   "MAXWorkMode=0\n"
                                   "SyncSystemTime=0\n"
                                   "LowdBAlarm=30\n"
                                   "HighdBAlarm=45\n"
                                   "AlarmSound=1\n"
                                   "LowdBColor=32768\n"
                                   "HighdBColor=255\n";

// Every test starts without an options object and points it at its own file; the object
// a test leaves behind is destroyed (which saves into the test's folder) before the folder goes.
class OptionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(TOption::HasInstance());
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("Config.ini");
        TConfiguration::SetFileOverride(path);
    }
    void TearDown() override
    {
        TOption::ReleaseInstance();
        TConfiguration::SetFileOverride(QString());
    }

    QTemporaryDir dir;
    QString path;
};

} // namespace

TEST_F(OptionTest, NoFileGivesDefaultsAndFirstSaveWritesAllKeys)
{
    TOption *opt = TOption::Create();
    EXPECT_EQ(opt->CompanyName(), QString());
    EXPECT_EQ(opt->MeasurementRange(), 0);
    EXPECT_FALSE(opt->SampleSpeed());
    EXPECT_TRUE(opt->Weight());
    EXPECT_FALSE(opt->MAXWorkMode());
    EXPECT_FALSE(opt->SyncSystemTime());
    EXPECT_EQ(opt->LowdBAlarm(), 30);
    EXPECT_EQ(opt->HighdBAlarm(), 45);
    EXPECT_TRUE(opt->AlarmSound());
    EXPECT_EQ(opt->LowdBColor(), 0x008000u);
    EXPECT_EQ(opt->HighdBColor(), 0x0000FFu);
    EXPECT_FALSE(QFile::exists(path));

    opt->Free();
    EXPECT_EQ(readAll(path), kDefaultSection);
}

TEST_F(OptionTest, ValuesReadFromTheFile)
{
    writeAll(path, "[kelvara]\n"
                   "CompanyName = Acme Ltd\n"
                   "MeasurementRange=7\n"
                   "SampleSpeed=1\n"
                   "Weight=yes\n"
                   "MAXWorkMode=2\n"
                   "LowdBAlarm=abc\n"
                   "HighdBAlarm=-5\n"
                   "AlarmSound=0\n"
                   "LowdBColor=0xFF\n"
                   "HighdBColor=$FF00\n");
    TOption *opt = TOption::Create();
    EXPECT_EQ(opt->CompanyName(), QStringLiteral("Acme Ltd"));
    EXPECT_EQ(opt->MeasurementRange(), 7); // not range-checked
    EXPECT_TRUE(opt->SampleSpeed());
    EXPECT_TRUE(opt->Weight()); // "yes" is no number: the default (A) stands
    EXPECT_TRUE(opt->MAXWorkMode());
    EXPECT_FALSE(opt->SyncSystemTime()); // missing
    EXPECT_EQ(opt->LowdBAlarm(), 30);    // invalid: default
    EXPECT_EQ(opt->HighdBAlarm(), -5);
    EXPECT_FALSE(opt->AlarmSound());
    EXPECT_EQ(opt->LowdBColor(), 255u);
    EXPECT_EQ(opt->HighdBColor(), 0xFF00u);

    // A save writes back what was read, in the file's own section spelling and layout.
    ASSERT_TRUE(opt->Save());
    EXPECT_EQ(readAll(path), "[kelvara]\n"
                             "CompanyName = Acme Ltd\n"
                             "MeasurementRange=7\n"
                             "SampleSpeed=1\n"
                             "Weight=1\n"
                             "MAXWorkMode=1\n"
                             "LowdBAlarm=30\n"
                             "HighdBAlarm=-5\n"
                             "AlarmSound=0\n"
                             "LowdBColor=255\n"
                             "HighdBColor=65280\n"
                             "SyncSystemTime=0\n");
    opt->Free();
}

// The data view's analysis options: written only once read or set; a threshold that is no number
// reads as the default.
TEST_F(OptionTest, AnalysisOptionsAreKeptOnceKnown)
{
    TOption *opt = TOption::Create();
    EXPECT_EQ(opt->EventThreshold(), 85.0);
    EXPECT_EQ(opt->DayPeriods(), QStringLiteral("7,19,23"));
    opt->SetEventThreshold(90.5);
    ASSERT_TRUE(opt->Save());
    EXPECT_EQ(readAll(path), kDefaultSection + "EventThreshold=90.5\nDayPeriods=7,19,23\n");
    opt->Free();
    TOption::ReleaseInstance();

    writeAll(path, "[Kelvara]\nEventThreshold=loud\nDayPeriods=6,18,22\n");
    opt = TOption::Create();
    EXPECT_EQ(opt->EventThreshold(), 85.0);
    EXPECT_EQ(opt->DayPeriods(), QStringLiteral("6,18,22"));
    ASSERT_TRUE(opt->Save());
    EXPECT_TRUE(readAll(path).contains("EventThreshold=85\nDayPeriods=6,18,22\n"))
        << readAll(path).constData();
    opt->Free();
}

TEST_F(OptionTest, SaveKeepsForeignSections)
{
    const QByteArray company = "; supplied with the installation\r\n"
                               "[Company]\r\n"
                               "CompanyName=Maker Inc.\r\n"
                               "EMail=\r\n";
    writeAll(path, company);
    TOption *opt = TOption::Create();
    opt->SetCompanyName(QStringLiteral("Müller"));
    opt->Free();
    const QByteArray after = readAll(path);
    EXPECT_TRUE(after.startsWith(company + "\r\n[Kelvara]\r\nCompanyName=Müller\r\n")) << after.constData();
    EXPECT_TRUE(after.endsWith("HighdBColor=255\r\n"));
}

TEST_F(OptionTest, SharedInstanceSavesOnEveryRelease)
{
    TOption *a = TOption::Create();
    TOption *b = TOption::GetInstance(faFree); // refused: stays faNone
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->FreeAction(), faNone);

    a->SetLowdBAlarm(55);
    EXPECT_FALSE(QFile::exists(path)); // setting a property does not save
    a->Free();
    ASSERT_TRUE(TOption::HasInstance());
    EXPECT_TRUE(readAll(path).contains("LowdBAlarm=55\n"));

    // The file is read once per process: a change behind the object's back is not seen, and
    // the next release writes the object's values over it.
    writeAll(path, "[Kelvara]\nLowdBAlarm=10\n");
    TOption *c = TOption::Create();
    EXPECT_EQ(c, a);
    EXPECT_EQ(c->LowdBAlarm(), 55);
    c->Free();
    EXPECT_TRUE(readAll(path).contains("LowdBAlarm=55\n"));
}

TEST_F(OptionTest, UnwritableFileIsReportedWithItsPath)
{
    const QString bad = dir.filePath("missing/Config.ini");
    TConfiguration::SetFileOverride(bad);
    TOption *opt = TOption::Create();
    EXPECT_FALSE(opt->Save());
    EXPECT_EQ(opt->LastError(), QStringLiteral("Unable to write to ") + QDir::cleanPath(bad));
    opt->Free(); // the release's save fails quietly; the object stays
    EXPECT_TRUE(TOption::HasInstance());
    EXPECT_FALSE(opt->LastError().isEmpty());

    TConfiguration::SetFileOverride(path);
    EXPECT_TRUE(opt->Save());
    EXPECT_TRUE(opt->LastError().isEmpty());
}

TEST(OptionFile, LivesBesideTheProgramUnderTheFlavoursName)
{
    TConfiguration::SetFileOverride(QString());
    const QString folder = QString::fromStdString(GetModulePath());
    EXPECT_EQ(TConfiguration::FilePath(), folder + QStringLiteral("Config.ini"));
    setBuildFlavour(BuildFlavour::earlier());
    EXPECT_EQ(TConfiguration::FilePath(), folder + QStringLiteral("general.ini"));
    setBuildFlavour(BuildFlavour::later());
}
