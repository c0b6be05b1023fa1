// The main window with the live window showing a meter on another PC: the meter's settings
// (Config, which sends SetMode to the meter on this PC) are not offered while the active live
// window shows a remote meter, and are again once it shows the local one.
#include "common/SimulatedMeterEnvironment.h"
#include "shell/ShellTestSupport.h"

#include "common/MqttTestBroker.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "meter/ufrmConfig.h"
#include "meter/ufrmRealTimeMeasure.h"
#include "meter/ufrmRemoteMeter.h"
#include "remote/MqttPublisher.h"
#include "sources/MqttLevelSource.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

const auto *const gEnvironment = addSimulatedMeterEnvironment();

// Answers the modal "Remote meter" dialog from the event loop it runs.
void answerRemoteMeterDialog(const QString &broker, const QString &name)
{
    QTimer::singleShot(0, [broker, name] {
        auto *dialog = qobject_cast<TfrmRemoteMeter *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->edtBroker()->setText(broker);
        dialog->edtName()->setText(name);
        dialog->btnOk()->click();
        if (dialog->isVisible())
            dialog->btnCancel()->click(); // never leave the modal loop running
    });
}

TEST(RemoteMeterWindow, ConfigIsDisabledWhileTheLiveWindowShowsARemoteMeter)
{
    MqttTestBroker broker;
    if (MqttTestBroker::executable().isEmpty())
        GTEST_SKIP() << "mosquitto is not installed (scripts/setup installs it)";
    ASSERT_TRUE(broker.start()) << broker.error().toStdString();
    TPublicHelper::InitPublic(QLocale(QLocale::English, QLocale::UnitedStates));
    ProgramFolder folder;
    ScopedMessageBoxHook boxes;
    THidDeviceAccess *link = THidDeviceAccess::Create();
    link->HidCtrl();
    ASSERT_NE(gMeter, nullptr);
    gMeter->plugMeter();
    {
        std::unique_ptr<TfrmMain> main = newMainWindow();
        main->resize(1100, 700);
        QCoreApplication::processEvents();
        QAction *config = main->Action(QStringLiteral("actConfig"));
        ASSERT_NE(config, nullptr);
        auto configEnabled = [&] {
            main->UpdateActions();
            return config->isEnabled();
        };
        auto live = [&] {
            TModule *m = main->GetModule(QStringLiteral("actRealTimeMeasure"));
            return m ? qobject_cast<TfrmRealTimeMeasure *>(m->Module()) : nullptr;
        };

        main->Action(QStringLiteral("actRealTimeMeasure"))->trigger();
        ASSERT_NE(live(), nullptr);
        EXPECT_TRUE(configEnabled()) << "the local meter's settings";

        answerRemoteMeterDialog(broker.address(), QStringLiteral("far"));
        main->UpdateActions();
        main->Action(QStringLiteral("actRemoteMeter"))->trigger();
        ASSERT_TRUE(ShowsRemoteMeter(live()));
        ASSERT_TRUE(live()->Measuring());
        EXPECT_FALSE(configEnabled());
        // A disabled command does nothing, even when triggered.
        int dialogs = 0;
        QTimer::singleShot(0, [&] {
            if (auto *d = qobject_cast<TfrmConfig *>(QApplication::activeModalWidget())) {
                ++dialogs;
                d->btnCancelClick();
            }
        });
        config->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(dialogs, 0);

        // "Real Time Measure" leaves a measuring remote window as it is...
        main->Action(QStringLiteral("actRealTimeMeasure"))->trigger();
        EXPECT_TRUE(ShowsRemoteMeter(live()));
        EXPECT_FALSE(configEnabled());
        // ...and takes a stopped one back to the meter on this PC.
        live()->Stop();
        EXPECT_FALSE(configEnabled()) << "stopped, but still showing the remote meter";
        main->Action(QStringLiteral("actRealTimeMeasure"))->trigger();
        EXPECT_FALSE(ShowsRemoteMeter(live()));
        EXPECT_TRUE(configEnabled());
        EXPECT_TRUE(boxes.calls().isEmpty()) << boxes.calls().value(0).text.toStdString();
    }
    link->Free();
}

// The status bar speaks of the meter the front window shows: the remote meter's name and state
// while a live window showing it is in front (never the local meter's "Disconnected", which
// read as if the remote meter were gone), the meter on this PC otherwise.
TEST(RemoteMeterWindow, StatusBarSaysWhatTheFrontWindowShows)
{
    MqttTestBroker broker;
    if (MqttTestBroker::executable().isEmpty())
        GTEST_SKIP() << "mosquitto is not installed (scripts/setup installs it)";
    ASSERT_TRUE(broker.start()) << broker.error().toStdString();
    TPublicHelper::InitPublic(QLocale(QLocale::English, QLocale::UnitedStates));
    ProgramFolder folder;
    ScopedMessageBoxHook boxes;
    THidDeviceAccess *link = THidDeviceAccess::Create();
    link->HidCtrl();
    ASSERT_NE(gMeter, nullptr);
    gMeter->unplugAll();
    {
        std::unique_ptr<TfrmMain> main = newMainWindow();
        main->resize(1100, 700);
        auto status = [&] {
            main->UpdateActions();
            return main->StatusState();
        };
        auto statusBecomes = [&](const StatusPanelState &want) {
            return QTest::qWaitFor([&] { return status() == want; }, 10000);
        };
        const StatusPanelState localAway{0, QStringLiteral("Disconnected")};

        main->Action(QStringLiteral("actRealTimeMeasure"))->trigger();
        TModule *liveModule = main->GetModule(QStringLiteral("actRealTimeMeasure"));
        ASSERT_NE(liveModule, nullptr);
        EXPECT_EQ(status(), localAway) << "the live window shows the meter on this PC";

        answerRemoteMeterDialog(broker.address(), QStringLiteral("far"));
        main->Action(QStringLiteral("actRemoteMeter"))->trigger();
        ASSERT_TRUE(ShowsRemoteMeter(liveModule->Module()));
        EXPECT_TRUE(statusBecomes(
            {kStatusWaiting, QStringLiteral("Remote meter \"far\": connected, waiting for the meter")}))
            << status().text.toStdString();

        MqttPublisherOptions o;
        o.broker.host = QStringLiteral("127.0.0.1");
        o.broker.port = broker.port();
        o.name = QStringLiteral("far");
        auto publisher = std::make_unique<MqttPublisher>(o);
        ASSERT_EQ(publisher->start(false).status, MqttStartStatus::Started);
        const StatusPanelState online{2, QStringLiteral("Remote meter \"far\": connected")};
        EXPECT_TRUE(statusBecomes(online)) << status().text.toStdString();
        publisher->setMeterPresent(false);
        EXPECT_TRUE(statusBecomes({0, QStringLiteral("Remote meter \"far\": meter offline")}))
            << status().text.toStdString();
        publisher->setMeterPresent(true);
        EXPECT_TRUE(statusBecomes(online)) << status().text.toStdString();

        // Another window in front: the meter on this PC again; back to the live window: the remote.
        main->Action(QStringLiteral("actImport"))->trigger();
        TModule *importModule = main->GetModule(QStringLiteral("actImport"));
        ASSERT_NE(importModule, nullptr);
        ASSERT_EQ(main->GetActiveModule(), importModule);
        EXPECT_EQ(status(), localAway);
        gMeter->plugMeter();
        EXPECT_TRUE(statusBecomes({1, QStringLiteral("Connected")})) << status().text.toStdString();
        main->ActivateModule(liveModule);
        EXPECT_EQ(status(), online);

        auto *live = qobject_cast<TfrmRealTimeMeasure *>(liveModule->Module());
        live->Stop();
        EXPECT_EQ(status(),
                  (StatusPanelState{kStatusIdle, QStringLiteral("Remote meter \"far\": not measuring")}));
        // Back to the meter on this PC: its state as before.
        main->Action(QStringLiteral("actRealTimeMeasure"))->trigger();
        EXPECT_FALSE(ShowsRemoteMeter(liveModule->Module()));
        EXPECT_EQ(status(), (StatusPanelState{1, QStringLiteral("Connected")}));
        EXPECT_TRUE(boxes.calls().isEmpty()) << boxes.calls().value(0).text.toStdString();
    }
    gMeter->unplugAll();
    link->Free();
}

// Every text of the remote meter speaks the chosen language: the command, the dialog and its
// warnings, and the band of the live window with each state.
TEST(RemoteMeterWindow, RemoteMeterTextsAreTranslated)
{
    MqttTestBroker broker;
    if (MqttTestBroker::executable().isEmpty())
        GTEST_SKIP() << "mosquitto is not installed (scripts/setup installs it)";
    ASSERT_TRUE(broker.start()) << broker.error().toStdString();
    struct Case
    {
        const char *language;
        const char *command, *dialog, *label, *warning, *banner, *stopped, *status;
    } cases[] = {
        {"chinese", "远程声级计(&M)...", "远程声级计", "声级计（名称或 站点/名称）",
         "声级计是其名称，或写作“站点/名称”的站点和名称；每部分只能包含字母、数字、“-”和“_”（最多 100 个）。",
         "远程声级计“far”（kelvara/far），MQTT 代理 ", "：未在测量", "远程声级计“far”：未在测量"},
        {"taiwan", "遠端聲級計(&M)...", "遠端聲級計", "聲級計（名稱或 站點/名稱）",
         "聲級計是其名稱，或寫作「站點/名稱」的站點與名稱；每部分只能包含字母、數字、「-」和「_」（最多 100 "
         "個）。",
         "遠端聲級計「far」（kelvara/far），MQTT 代理 ", "：未在測量", "遠端聲級計「far」：未在測量"},
    };
    THidDeviceAccess *link = THidDeviceAccess::Create();
    link->HidCtrl();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        TPublicHelper::InitPublic(QLocale(QLocale::English, QLocale::UnitedStates));
        ProgramFolder folder;
        folder.addLanguage(QString::fromLatin1(c.language), QString::fromLatin1(c.language) + ".ini");
        folder.writeConfig(QByteArray("[Config]\nlanguage=") + c.language + "\n");
        ReadLanguageChoice();
        ScopedMessageBoxHook boxes;
        std::unique_ptr<TfrmMain> main = newMainWindow();
        QAction *command = main->Action(QStringLiteral("actRemoteMeter"));
        EXPECT_EQ(command->text(), QString::fromUtf8(c.command));

        QString title, label;
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<TfrmRemoteMeter *>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            title = dialog->windowTitle();
            if (auto *l = dialog->findChild<QLabel *>(QStringLiteral("lblName")))
                label = l->text();
            dialog->edtBroker()->setText(broker.address());
            dialog->edtName()->setText(QStringLiteral("far away"));
            dialog->btnOk()->click(); // refused: a warning
            dialog->edtName()->setText(QStringLiteral("far"));
            dialog->btnOk()->click();
        });
        command->trigger();
        EXPECT_EQ(title, QString::fromUtf8(c.dialog));
        EXPECT_EQ(label, QString::fromUtf8(c.label));
        ASSERT_EQ(boxes.calls().size(), 1);
        EXPECT_EQ(boxes.calls().first().text, QString::fromUtf8(c.warning));

        TModule *m = main->GetModule(QStringLiteral("actRealTimeMeasure"));
        auto *live = m ? qobject_cast<TfrmRealTimeMeasure *>(m->Module()) : nullptr;
        ASSERT_NE(live, nullptr);
        live->Stop();
        auto *banner = live->findChild<QLabel *>(QStringLiteral("lblRemoteMeter"));
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(banner->text(),
                  QString::fromUtf8(c.banner) + broker.address() + QString::fromUtf8(c.stopped));
        main->UpdateActions();
        EXPECT_EQ(main->StatusState().text, QString::fromUtf8(c.status));
        main.reset();
        SelectLanguage(QString());
    }
    link->Free();
}

} // namespace
