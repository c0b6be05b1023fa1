// With a Chinese language file chosen, every window of the program shows Chinese texts only:
// captions, labels, buttons, menus, tool bar tips, tabs, column titles, choices. Words that read
// the same in every language (units, the meter's own marks, product and protocol names) are
// allowed; any other Latin word is a text without a language key or without its translation.
#include "shell/ShellTestSupport.h"

#include "forms/FileDialogs.h"
#include "link/HidBackend.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "meter/ufrmConfig.h"
#include "meter/ufrmRemoteMeter.h"
#include "shell/ufrmAbout.h"
#include "shell/ufrmHelp.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include <memory>

namespace {
class Environment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        SetHidBackendFactory([] { return std::unique_ptr<HidBackend>(std::make_unique<SimulatedMeter>()); });
    }
};
const auto *environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Latin words of at least two letters that are not the same in every language.
QStringList englishWords(const QString &text)
{
    static const QSet<QString> allowed = {
        // units, the meter's marks and ranges, measures
        "dB", "dBA", "dBC", "SPL", "MAX", "MIN", "FAST", "SLOW", "UNDER", "OVER", "Hz", "ms", "KiB", "MiB",
        "GiB", "Leq", "Lmin", "Lmax", "LAeq", "LCeq", "Ln", "SEL", "LEX", "TWA", "NIOSH", "OSHA", "Lday",
        "Levening", "Lnight", "Lden",
        // names
        "Kelvara", "KelvaraVR2207", "Linux", "Debian", "GNU", "Qt", "USB", "HID", "MQTT", "TLS", "PDF", "LED",
        "UTC", "ID", "CSV", "kvd", "xls", "xlsx", "csv", "pdf", "txt",
        // the field of a measurement file that names its groups (the file's own column name)
        "DataGroupIndex"};
    // Addresses stay as they are.
    QString plain = text;
    plain.remove(QRegularExpression(QStringLiteral("\\S+@\\S+|https?://\\S+|[\\w-]+(\\.[\\w-]+)+(:\\d+)?")));
    plain.remove(QLatin1Char('&'));
    QStringList words;
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    for (auto it = word.globalMatch(plain); it.hasNext();) {
        const QString w = it.next().captured();
        if (!allowed.contains(w))
            words << w;
    }
    return words;
}

// Every text a user can see in the window and the widgets it holds, with where it is.
QStringList shownTexts(QWidget *window)
{
    QStringList texts;
    auto add = [&](const QObject *where, const QString &what, const QString &text) {
        if (!text.trimmed().isEmpty())
            texts << QStringLiteral("%1 %2 %3: %4")
                         .arg(QString::fromLatin1(window->metaObject()->className()), where->objectName(),
                              what, text);
    };
    add(window, "caption", window->windowTitle());
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (auto *label = qobject_cast<QLabel *>(w))
            add(w, "label", label->text());
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            add(w, "button", button->text());
        if (auto *group = qobject_cast<QGroupBox *>(w))
            add(w, "group", group->title());
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            add(w, "placeholder", edit->placeholderText());
        if (auto *combo = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < combo->count(); ++i)
                add(w, "choice", combo->itemText(i));
        if (auto *tabs = qobject_cast<QTabWidget *>(w))
            for (int i = 0; i < tabs->count(); ++i)
                add(w, "tab", tabs->tabText(i));
        if (auto *menu = qobject_cast<QMenu *>(w))
            add(w, "menu", menu->title());
        if (auto *view = qobject_cast<QAbstractItemView *>(w); view && view->model())
            for (int c = 0; c < view->model()->columnCount(); ++c)
                add(w, "column", view->model()->headerData(c, Qt::Horizontal).toString());
        add(w, "tip", w->toolTip());
    }
    for (QAction *action : window->findChildren<QAction *>()) {
        add(action, "command", action->text());
        if (action->toolTip() != action->text() && action->toolTip() != QString(action->text()).remove('&'))
            add(action, "tip", action->toolTip());
    }
    return texts;
}

} // namespace

TEST(ChineseTexts, EnglishWordsAreFound)
{
    EXPECT_EQ(englishWords("Save data"), (QStringList{"Save", "data"}));
    EXPECT_TRUE(
        englishWords("保存(&S) 65.3 dB FAST MAX support@kelvara.example.org broker.local:1883").isEmpty());
}

// Characters that Taiwan's writing has in another form: a text in Simplified Chinese shows one.
QStringList simplifiedTexts(const QStringList &texts)
{
    static const QString simplified = QStringLiteral("数据实时测关设导开说远录级计报图页读类项线");
    QStringList found;
    for (const QString &text : texts) {
        const QString shown = text.section(QStringLiteral(": "), 1);
        if (std::any_of(shown.begin(), shown.end(), [](QChar c) { return simplified.contains(c); }))
            found << text;
    }
    return found;
}

// Every text of the program's own windows, and of Qt's file dialog as Open shows it (its
// captions and the size, type and date of a file), in the current language.
QStringList textsOfEveryWindow(TfrmMain *main, const QString &folder)
{
    QStringList texts = shownTexts(main);
    std::unique_ptr<TfrmAbout> about(TfrmBase::New<TfrmAbout>());
    std::unique_ptr<TfrmHelp> help(TfrmBase::New<TfrmHelp>());
    std::unique_ptr<TfrmConfig> config(TfrmBase::New<TfrmConfig>());
    std::unique_ptr<TfrmRemoteMeter> remote(TfrmBase::New<TfrmRemoteMeter>());
    for (QWidget *window : {static_cast<QWidget *>(about.get()), static_cast<QWidget *>(help.get()),
                            static_cast<QWidget *>(config.get()), static_cast<QWidget *>(remote.get())})
        texts << shownTexts(window);

    // The dialog is modal: it is read and closed from a timer that runs inside its loop.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog *dialog = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                dialog = d;
        if (!dialog)
            return;
        poll.stop();
        auto *files = dialog->findChild<QFileSystemModel *>();
        const QString file = QDir(folder).filePath(QStringLiteral("notes.txt"));
        const bool listed = QTest::qWaitFor(
            [&] {
                return files && files->index(file).isValid() && files->data(files->index(file, 1)).isValid();
            },
            5000);
        if (!listed)
            texts << QStringLiteral("QFileDialog file: not listed");
        auto add = [&](const QString &what, const QString &text) {
            if (!text.trimmed().isEmpty())
                texts << QStringLiteral("QFileDialog %1: %2").arg(what, text);
        };
        add(QStringLiteral("caption"), dialog->windowTitle());
        for (QLabel *label : dialog->findChildren<QLabel *>())
            add(label->objectName(), label->text());
        for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
            add(button->objectName(), button->text());
        for (int column = 0; files && column < files->columnCount(); ++column)
            add(QStringLiteral("column"), files->headerData(column, Qt::Horizontal).toString());
        // As the list shows them: through the dialog's proxy model where it has one.
        QAbstractProxyModel *shown = dialog->proxyModel();
        for (int column = 1; files && column < files->columnCount(); ++column) {
            const QModelIndex at = files->index(file, column);
            add(QStringLiteral("file"), (shown ? shown->mapFromSource(at) : at).data().toString());
        }
        dialog->reject();
    });
    poll.start();
    FileDialogs::getOpenFileNames(main, {}, folder, QStringLiteral("*.txt (*.txt)"));
    return texts;
}

QStringList englishOnes(const QStringList &texts)
{
    // Shown as they are in every language: the language menu names each language in its own
    // words and in English, so that anyone finds theirs; the operating system's own name.
    static const QRegularExpression ownNames(
        QStringLiteral("^\\S+ (__mni_language_\\d+|actDefaultLanguage) command: |^TfrmAbout lblOsPlatform "));
    QStringList found;
    for (const QString &text : texts)
        if (!ownNames.match(text).hasMatch() &&
            !englishWords(text.section(QStringLiteral(": "), 1)).isEmpty())
            found << text;
    return found;
}

// Chosen at start in Simplified Chinese, then switched to Taiwan's: every window, tab and
// command, Qt's dialogs included, follows, with no English and (in Taiwan's) no Simplified
// character left.
TEST(ChineseTexts, EveryWindowShowsTheChosenChineseOnly)
{
    ProgramFolder folder;
    folder.addLanguage("chinese", "chinese.ini");
    folder.addLanguage("taiwan", "taiwan.ini");
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    {
        QFile text(QDir(files.path()).filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write(QByteArray(545, 'x'));
    }
    ASSERT_TRUE(SelectLanguage("chinese"));
    registerProgramWindows();
    std::unique_ptr<TfrmMain> main = newMainWindow();
    main->show();
    main->Action("actRealTimeMeasure")->trigger();
    main->Action("actImport")->trigger();
    main->OpenModule("actOpen", "TfrmDataView", {}, 2);
    main->UpdateActions();

    const QStringList chinese = textsOfEveryWindow(main.get(), files.path());
    EXPECT_EQ(chinese.filter(QStringLiteral("QFileDialog file:")).size(), 3) << "size, type and date read";
    EXPECT_TRUE(englishOnes(chinese).isEmpty()) << englishOnes(chinese).join('\n').toStdString();

    // The language menu's item that switches to Taiwan's.
    for (QAction *item : main->findChildren<QAction *>())
        if (CurrentLanguage() != QStringLiteral("taiwan") &&
            item->objectName().startsWith(QLatin1String("__mni_language_")))
            item->trigger();
    ASSERT_EQ(CurrentLanguage(), QStringLiteral("taiwan"));
    const QStringList traditional = textsOfEveryWindow(main.get(), files.path());
    EXPECT_TRUE(englishOnes(traditional).isEmpty()) << englishOnes(traditional).join('\n').toStdString();
    EXPECT_TRUE(simplifiedTexts(traditional).isEmpty())
        << simplifiedTexts(traditional).join('\n').toStdString();
}
