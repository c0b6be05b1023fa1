// Program end: the modules let go of the options (each release saves them) while the main
// window still shows, so a save that fails then is shown to the user, once, through the
// message-box seam, and not lost with the window.
#include "ShellTestSupport.h"
#include "settings/Configuration.h"

#include <QApplication>
#include <QDir>
#include <QPointer>

#include <functional>
#include <string>

namespace {

enum class Ending { Exit, DestroyedWithoutClose };

TEST(OptionsAtExit, AFailedSaveAtProgramEndIsShownWhileTheMainWindowExists)
{
    struct Case
    {
        const char *name;
        Ending ending;
        bool writable; // the configuration file can be written
    } cases[] = {
        {"Exit, file cannot be written", Ending::Exit, false},
        {"ended without closing, file cannot be written", Ending::DestroyedWithoutClose, false},
        {"Exit, file written", Ending::Exit, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        // A folder that does not exist: every save fails with "Unable to write to <path>".
        const QString unwritable = QDir(folder.path()).filePath(QStringLiteral("missing/Config.ini"));
        if (!c.writable)
            TConfiguration::SetFileOverride(unwritable);

        std::unique_ptr<TfrmMain> window = newMainWindow();
        window->show();
        window->OpenModule(QStringLiteral("actOpen"), QStringLiteral("TfrmDataView"), {}, 2);
        window->OpenModule(QStringLiteral("other"), QStringLiteral("TfrmDataView"), {}, 2);
        ASSERT_EQ(window->Workspace()->ModuleCount(), 2);

        QPointer<TfrmMain> alive(window.get());
        bool shownWhileTheWindowShows = false;
        ScopedMessageBoxHook boxes([&](const ScopedMessageBoxHook::Call &) {
            shownWhileTheWindowShows = alive && (c.ending != Ending::Exit || alive->isVisible());
            return IDOK;
        });
        if (c.ending == Ending::Exit) {
            EXPECT_TRUE(window->close());
        }
        window.reset();
        QCoreApplication::processEvents();

        if (c.writable) {
            EXPECT_TRUE(boxes.calls().isEmpty());
            EXPECT_TRUE(folder.readConfig().contains("[Kelvara]")) << "the modules' releases saved";
        } else {
            // Two releases failed with the same message: one box.
            ASSERT_EQ(boxes.calls().size(), 1);
            EXPECT_TRUE(boxes.calls()[0].text.startsWith(QStringLiteral("Unable to write to ") + unwritable));
            EXPECT_EQ(boxes.calls()[0].flags, MB_ICONERROR);
            EXPECT_TRUE(shownWhileTheWindowShows);
        }
    }
}

} // namespace
