// Test main for Qt tests: one application object for the whole executable. GUI tests
// (KELVARA_WIDGETS_TEST_MAIN) get a QApplication and run with QT_QPA_PLATFORM=offscreen (set
// by ctest; a run by hand without a display gets it too); the tests of the Qt-Core-only
// layers get a QCoreApplication and link no GUI module.
#ifdef KELVARA_WIDGETS_TEST_MAIN
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The user's data and configuration folders are private to the run, so that the crash
    // journals of the recordings that tests leave behind never reach the real ones (where the
    // program would offer them) and no test reads the user's settings. Child processes that a
    // test starts inherit the same folders.
    QTemporaryDir userFolders;
    if (!qEnvironmentVariableIsSet("KELVARA_TEST_USER_FOLDERS")) {
        qputenv("KELVARA_TEST_USER_FOLDERS", userFolders.path().toUtf8());
        qputenv("XDG_DATA_HOME", userFolders.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", userFolders.filePath(QStringLiteral("config")).toUtf8());
    }
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
