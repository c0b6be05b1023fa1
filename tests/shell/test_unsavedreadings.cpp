// Readings that were never saved are not lost without a question: Close, Close all, Exit (the
// window's close), a tab's close button and Clear ask Save / Discard / Cancel (Yes / No /
// Cancel through the message-box seam) when the module holds readings that arrived since the
// last save of all of them.
#include "ShellTestSupport.h"

#include "core/MeasurementFile.h"
#include "core/RecordStore.h"
#include "dataview/RecordingJournalKeeper.h"
#include "dataview/ufrmDataView.h"
#include "forms/FileDialogs.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTabWidget>
#include <QTemporaryDir>

#include <functional>
#include <string>

namespace {

enum class Command { Close, CloseAll, Exit, TabClose, Clear };
enum class Answer { Save, SaveCancelled, Discard, Cancel };
enum class Outcome { Saved, Kept, Gone };

const char *name(Command c)
{
    switch (c) {
    case Command::Close:
        return "Close";
    case Command::CloseAll:
        return "Close all";
    case Command::Exit:
        return "Exit";
    case Command::TabClose:
        return "tab close";
    case Command::Clear:
        return "Clear";
    }
    return "";
}

const char *name(Answer a)
{
    switch (a) {
    case Answer::Save:
        return "Save";
    case Answer::SaveCancelled:
        return "Save, dialog cancelled";
    case Answer::Discard:
        return "Discard";
    case Answer::Cancel:
        return "Cancel";
    }
    return "";
}

class UnsavedReadingsTest : public ::testing::Test
{
protected:
    // A data-view module in front of an idle second one, holding two readings that arrived.
    TfrmDataView *openWithReadings()
    {
        m_window = newMainWindow();
        m_window->OpenModule("other", "TfrmDataView", {}, 2);
        TModule *module = m_window->OpenModule("actOpen", "TfrmDataView", {}, 2);
        auto *view = qobject_cast<TfrmDataView *>(module->Module());
        // Journalled as the live window does, so the question's answer decides the journal too.
        auto *keeper = new TRecordingJournalKeeper(view);
        view->AppendData(65.3, true, "2024-05-01", "10:00:00");
        keeper->RecordAppended();
        view->AppendData(70.0, false, "2024-05-01", "10:00:01");
        keeper->RecordAppended();
        return view;
    }

    void run(Command command)
    {
        switch (command) {
        case Command::Close:
            m_window->Action("actClose")->trigger();
            break;
        case Command::CloseAll:
            m_window->Action("actCloseAll")->trigger();
            break;
        case Command::Exit:
            // actExit closes the window; a closed main window ends the program, which
            // destroys it with its modules.
            if (m_window->close())
                m_window.reset();
            break;
        case Command::TabClose: {
            // The button of the readings' tab while the other tab is in front.
            QTabWidget *tabs = m_window->Workspace()->pcModules();
            const int readings = tabs->indexOf(m_window->GetModule("actOpen")->Module()->parentWidget());
            tabs->setCurrentIndex(1 - readings);
            emit tabs->tabCloseRequested(readings);
            break;
        }
        case Command::Clear:
            m_window->GetModule("actOpen")->Module()->findChild<QAction *>("actClear")->trigger();
            break;
        }
        QCoreApplication::processEvents();
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_journals.isValid());
        TRecordingJournalKeeper::SetJournalFolder(m_journals.path());
    }
    void TearDown() override { TRecordingJournalKeeper::SetJournalFolder(QString()); }
    int journalFiles() const { return int(QDir(m_journals.path()).entryList(QDir::Files).size()); }

    ProgramFolder m_folder;
    QTemporaryDir m_journals;
    std::unique_ptr<TfrmMain> m_window;
};

TEST_F(UnsavedReadingsTest, CommandTimesAnswer)
{
    const QString file = m_folder.path() + "/readings.kvd";
    const struct
    {
        Answer answer;
        Outcome outcome;
    } answers[] = {
        {Answer::Save, Outcome::Saved},
        {Answer::SaveCancelled, Outcome::Kept},
        {Answer::Discard, Outcome::Gone},
        {Answer::Cancel, Outcome::Kept},
    };
    for (Command command :
         {Command::Close, Command::CloseAll, Command::Exit, Command::TabClose, Command::Clear}) {
        for (const auto &a : answers) {
            SCOPED_TRACE(std::string(name(command)) + " / " + name(a.answer));
            QFile::remove(file);
            for (const QString &f : QDir(m_journals.path()).entryList(QDir::Files))
                QFile::remove(m_journals.filePath(f));
            QPointer<TfrmDataView> view = openWithReadings();
            ASSERT_EQ(journalFiles(), 1);
            QStringList questions;
            ScopedMessageBoxHook boxes([&](const ScopedMessageBoxHook::Call &call) {
                questions << call.text;
                if ((call.flags & 0x0F) == MB_YESNOCANCEL)
                    return a.answer == Answer::Discard ? IDNO : a.answer == Answer::Cancel ? IDCANCEL : IDYES;
                return IDOK;
            });
            ScopedFileDialogHook dialog(a.answer == Answer::Save ? QStringList{file} : QStringList{});

            run(command);

            ASSERT_FALSE(questions.isEmpty());
            EXPECT_TRUE(questions.first().contains("not been saved")) << questions.first().toStdString();
            const bool moduleClosing = command != Command::Clear;
            const bool stillThere = view && view->RecordCount() == 2;
            switch (a.outcome) {
            case Outcome::Saved: {
                RecordStore back;
                EXPECT_EQ(readMeasurementFile(QFile::encodeName(file).toStdString(), back).recordsAdded, 2u);
                EXPECT_EQ(bool(view), !moduleClosing);
                if (view) {
                    EXPECT_EQ(view->RecordCount(), 0);
                }
                break;
            }
            case Outcome::Kept:
                EXPECT_TRUE(stillThere);
                EXPECT_TRUE(view && view->HasUnsavedReadings());
                EXPECT_FALSE(QFileInfo::exists(file));
                break;
            case Outcome::Gone:
                EXPECT_FALSE(stillThere);
                EXPECT_FALSE(QFileInfo::exists(file));
                break;
            }
            // A tab's question answered Cancel leaves the tab the user was on in front.
            if (command == Command::TabClose && a.outcome == Outcome::Kept) {
                EXPECT_EQ(m_window->GetActiveModule(), m_window->GetModule("other"));
            }
            // The journal goes with readings saved or thrown away on purpose, and stays while
            // they are kept.
            EXPECT_EQ(journalFiles(), a.outcome == Outcome::Kept ? 1 : 0);
            // Exit and Close all took the idle module too, unless refused.
            if (command == Command::CloseAll) {
                EXPECT_EQ(m_window->GetModule("other") != nullptr, a.outcome == Outcome::Kept);
            }
            if (command == Command::Exit) {
                EXPECT_EQ(m_window != nullptr, a.outcome == Outcome::Kept);
            }
            m_window.reset();
        }
    }
}

TEST_F(UnsavedReadingsTest, NoQuestionWithoutUnsavedReadings)
{
    const QString file = m_folder.path() + "/readings.kvd";
    QPointer<TfrmDataView> view = openWithReadings();
    ScopedFileDialogHook dialog(QStringList{file});
    {
        ScopedMessageBoxHook boxes(IDOK);
        ASSERT_EQ(view->SaveData(), file); // all readings saved
    }
    QStringList questions;
    ScopedMessageBoxHook boxes([&](const ScopedMessageBoxHook::Call &call) {
        questions << call.text;
        return IDCANCEL;
    });
    // A file opened into a view brings no unsaved readings either.
    ASSERT_TRUE(qobject_cast<TfrmDataView *>(m_window->GetModule("other")->Module())->OpenData(file));
    m_window->Action("actCloseAll")->trigger();
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(m_window->Workspace()->ModuleCount(), 0);
}

} // namespace
