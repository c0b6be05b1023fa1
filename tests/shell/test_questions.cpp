// Every question whose answer can delete data, answered on the real message box in each way
// a user can: Yes, No, Esc and the box's close button. Data goes only on the answer that says
// so; Esc and the close button always keep it.
#include "shell/JournalRecovery.h"
#include "shell/ShellTestSupport.h"

#include "core/MeasurementFile.h"
#include "core/RecordStore.h"
#include "core/RecordingJournal.h"
#include "dataview/RecordingJournalKeeper.h"
#include "dataview/ufrmDataView.h"
#include "forms/FileDialogs.h"
#include "shell/uModule.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <deque>

namespace {

enum class Way { Yes, No, Esc, CloseButton };

const char *name(Way w)
{
    switch (w) {
    case Way::Yes:
        return "Yes";
    case Way::No:
        return "No";
    case Way::Esc:
        return "Esc";
    case Way::CloseButton:
        return "close button";
    }
    return "";
}

// Answers the real message boxes as they come up, one way each, in order; records their
// texts. A box beyond the list is a failure (and is dismissed with Esc).
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(std::deque<Way> ways) : m_ways(std::move(ways)) { qApp->installEventFilter(this); }
    ~BoxAnswerer() override { qApp->removeEventFilter(this); }

    QStringList texts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (box && event->type() == QEvent::Show) {
            texts << box->text();
            Way way = Way::Esc;
            if (m_ways.empty())
                ADD_FAILURE() << "unexpected question: " << box->text().toStdString();
            else {
                way = m_ways.front();
                m_ways.pop_front();
            }
            QPointer<QMessageBox> target(box);
            QTimer::singleShot(0, box, [target, way] {
                if (!target)
                    return;
                switch (way) {
                case Way::Yes:
                    target->button(QMessageBox::Yes)->click();
                    break;
                case Way::No:
                    target->button(QMessageBox::No)->click();
                    break;
                case Way::Esc:
                    QTest::keyClick(target, Qt::Key_Escape);
                    break;
                case Way::CloseButton:
                    target->close();
                    break;
                }
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::deque<Way> m_ways;
};

class Questions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_journals.isValid());
        TRecordingJournalKeeper::SetJournalFolder(m_journals.path());
    }
    void TearDown() override { TRecordingJournalKeeper::SetJournalFolder(QString()); }

    QStringList journalFiles() const { return QDir(m_journals.path()).entryList({"*.kvj"}, QDir::Files); }
    void removeJournals() const
    {
        for (const QString &f : QDir(m_journals.path()).entryList(QDir::Files))
            QFile::remove(m_journals.filePath(f));
    }
    // A journal left by a program that ended.
    void leaveJournal() const
    {
        RecordingJournal journal;
        ASSERT_EQ(journal.Begin(m_journals.path().toStdString(), JournalKind::Live), JournalStatus::Ok);
        journal.AppendReading("2026-12-14", "09:30:00", 65.3, true);
        journal.AppendReading("2026-12-14", "09:30:01", 70.0, false);
    }
    // A data-view module in front holding two journalled readings that arrived.
    TfrmDataView *openWithReadings(TfrmMain &window) const
    {
        TModule *module = window.OpenModule("readings", "TfrmDataView", {}, 2);
        auto *view = qobject_cast<TfrmDataView *>(module->Module());
        auto *keeper = new TRecordingJournalKeeper(view);
        view->AppendData(65.3, true, "2024-05-01", "10:00:00");
        keeper->RecordAppended();
        view->AppendData(70.0, false, "2024-05-01", "10:00:01");
        keeper->RecordAppended();
        return view;
    }

    ProgramFolder m_folder;
    QTemporaryDir m_journals;
};

const Way kWays[] = {Way::Yes, Way::No, Way::Esc, Way::CloseButton};

TEST_F(Questions, RecoveryQuestionsDeleteTheJournalOnlyOnAnExplicitNo)
{
    // "Recover N readings?", then for No: "Keep these readings ...? No deletes them."
    for (Way recover : kWays) {
        for (Way keep : kWays) {
            if (recover != Way::No && keep != Way::Yes)
                continue; // the second question comes only after No
            SCOPED_TRACE(std::string("recover ") + name(recover) + ", keep " + name(keep));
            removeJournals();
            leaveJournal();
            std::unique_ptr<TfrmMain> window = newMainWindow();
            std::deque<Way> ways{recover};
            if (recover == Way::No)
                ways.push_back(keep);
            BoxAnswerer answers(ways);
            const int recovered = OfferJournalRecovery(window.get());
            ASSERT_EQ(answers.texts.size(), qsizetype(ways.size()));
            EXPECT_TRUE(answers.texts[0].startsWith("Recover 2 readings"));
            EXPECT_EQ(recovered, recover == Way::Yes ? 1 : 0);
            const bool deleted = recover == Way::No && keep == Way::No;
            EXPECT_EQ(journalFiles().size(), deleted ? 0 : 1);
            window.reset();
        }
    }
}

TEST_F(Questions, UnsavedReadingsGoOnlyOnNo)
{
    enum class Command { Close, Exit, Clear };
    const QString file = m_folder.path() + "/saved.kvd";
    for (Command command : {Command::Close, Command::Exit, Command::Clear}) {
        for (Way way : kWays) {
            SCOPED_TRACE(testing::Message() << "command " << int(command) << ", " << name(way));
            removeJournals();
            QFile::remove(file);
            std::unique_ptr<TfrmMain> window = newMainWindow();
            QPointer<TfrmDataView> view = openWithReadings(*window);
            ScopedFileDialogHook dialog(QStringList{file});
            BoxAnswerer answers({way});
            switch (command) {
            case Command::Close:
                window->Action("actClose")->trigger();
                break;
            case Command::Exit:
                if (window->close())
                    window.reset();
                break;
            case Command::Clear:
                view->findChild<QAction *>("actClear")->trigger();
                break;
            }
            QCoreApplication::processEvents();
            ASSERT_EQ(answers.texts.size(), 1);
            const bool kept = way == Way::Esc || way == Way::CloseButton;
            EXPECT_EQ(view && view->RecordCount() == 2, kept);
            EXPECT_EQ(QFileInfo::exists(file), way == Way::Yes);
            // The journal goes with readings saved or thrown away on purpose only.
            EXPECT_EQ(journalFiles().size(), kept ? 1 : 0);
            if (kept) {
                EXPECT_TRUE(view->HasUnsavedReadings());
            }
            window.reset();
        }
    }
}

TEST_F(Questions, ReplacingAFileTakesAnExplicitYes)
{
    const QString file = m_folder.path() + "/old.kvd";
    for (Way way : kWays) {
        SCOPED_TRACE(name(way));
        {
            QFile old(file);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            old.write("2020-01-01,00:00:00,50,A\r\n");
        }
        std::unique_ptr<TfrmMain> window = newMainWindow();
        TfrmDataView *view = openWithReadings(*window);
        ScopedFileDialogHook dialog(QStringList{file});
        BoxAnswerer answers({way});
        view->SaveData();
        ASSERT_EQ(answers.texts.size(), 1);
        EXPECT_TRUE(answers.texts[0].contains("already exists"));
        RecordStore back;
        readMeasurementFile(QFile::encodeName(file).toStdString(), back);
        EXPECT_EQ(back.recordCount(), way == Way::Yes ? 2 : 1);
        window.reset();
    }
}

} // namespace
