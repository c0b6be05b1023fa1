// What Start (live, import) and OK (configuration) tell the user when the meter cannot be
// taken: every cause in every window, the same text as kelvara-cli's, naming the udev rule
// when this user may not open the meter and the other program when one holds it.
#include "common/SimulatedMeterEnvironment.h"
#include "forms/uPublic.h"
#include "link/MeterLease.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "meter/ufrmConfig.h"
#include "meter/ufrmImport.h"
#include "meter/ufrmRealTimeMeasure.h"
#include "settings/uOption.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const auto *const gEnvironment = addSimulatedMeterEnvironment({.privateConfig = true});

TEST(MeterAccessMessages, EveryWindowNamesTheCause)
{
    THidDeviceAccess *link = THidDeviceAccess::Create();
    link->HidCtrl();
    ASSERT_NE(gMeter, nullptr);

    enum Cause { Absent, NoAccess, BusyHere, InUseElsewhere };
    struct CauseCase
    {
        Cause cause;
        MeterAccess access;
        const char *phrase; // the part a user acts on
    } causes[] = {
        {Absent, MeterAccess::Absent, "Kelvara is disconnected."},
        {NoAccess, MeterAccess::NoAccess, "Install the udev rule 70-kelvara-meter.rules"},
        {BusyHere, MeterAccess::BusyHere, "used by another window"},
        {InUseElsewhere, MeterAccess::InUseElsewhere, "in use by another program"},
    };
    struct WindowCase
    {
        const char *name;
        std::function<bool()> tryIt; // true when the window went ahead
    } windows[] = {
        {"live Start",
         [] {
             std::unique_ptr<TfrmRealTimeMeasure> form(TfrmBase::New<TfrmRealTimeMeasure>());
             return form->Start();
         }},
        {"import Start",
         [] {
             std::unique_ptr<TfrmImport> form(TfrmBase::New<TfrmImport>());
             return form->Start();
         }},
        {"configuration OK",
         [] {
             std::unique_ptr<TfrmConfig> form(TfrmBase::New<TfrmConfig>());
             form->btnSaveClick();
             return form->ModalResult() == TfrmConfig::mrOk;
         }},
    };
    for (const CauseCase &c : causes) {
        for (const WindowCase &w : windows) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.phrase);
            gMeter->unplugAll();
            gMeter->setAccessDenied(gMeter->nextPath(), c.cause == NoAccess);
            gMeter->setHeldElsewhere(gMeter->nextPath(), c.cause == InUseElsewhere);
            if (c.cause != Absent)
                gMeter->plugMeter();
            HidDeviceBusy = c.cause == BusyHere;
            gMeter->clearWrittenReports();
            ScopedMessageBoxHook boxes;
            EXPECT_FALSE(w.tryIt());
            ASSERT_EQ(boxes.calls().size(), 1);
            EXPECT_EQ(boxes.calls()[0].text, QString::fromUtf8(meterAccessText(c.access)))
                << "the windows and kelvara-cli say the same";
            EXPECT_TRUE(boxes.calls()[0].text.contains(QLatin1String(c.phrase)));
            EXPECT_EQ(boxes.calls()[0].flags, MB_ICONERROR);
            EXPECT_TRUE(gMeter->writtenReports().isEmpty()) << "nothing reaches a meter that was not taken";
            EXPECT_EQ(HidDeviceBusy, c.cause == BusyHere);
            HidDeviceBusy = false;
        }
    }
    link->Free();
}

} // namespace
