// With a Chinese language file chosen, every window of the program shows Chinese texts only:
// captions, labels, buttons, menus, tool bar tips, tabs, column titles, choices. Words that read
// the same in every language (units, the meter's own marks, product and protocol names) are
// allowed; any other Latin word is a text without a language key or without its translation.
#include "shell/ShellTestSupport.h"

#include "link/HidBackend.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "meter/ufrmConfig.h"
#include "meter/ufrmRemoteMeter.h"
#include "shell/ufrmAbout.h"
#include "shell/ufrmHelp.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>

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
        "dB", "dBA", "dBC", "SPL", "MAX", "MIN", "FAST", "SLOW", "UNDER", "OVER", "Hz", "ms", "KB", "MB",
        "GB", "Leq", "Lmin", "Lmax", "LAeq", "LCeq", "Ln", "SEL", "LEX", "TWA", "NIOSH", "OSHA", "Lday", "Levening",
        "Lnight", "Lden",
        // names
        "Kelvara", "KelvaraVR2207", "Linux", "Debian", "GNU", "Qt", "USB", "HID", "MQTT", "TLS", "PDF", "LED",
        "UTC", "ID", "CSV", "kvd", "xls", "xlsx", "csv", "pdf",
        // the fields of a measurement file (the file's own column names)
        "RecNo", "MeaValue", "Weight", "Time", "Date", "DataGroupIndex"};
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

QStringList englishTexts(QWidget *window)
{
    // Shown as they are in every language: the language menu names each language in its own
    // words and in English, so that anyone finds theirs; the operating system's own name.
    static const QRegularExpression ownNames(
        QStringLiteral("^\\S+ (__mni_language_\\d+|actDefaultLanguage) command: |^TfrmAbout lblOsPlatform "));
    QStringList found;
    for (const QString &text : shownTexts(window)) {
        if (ownNames.match(text).hasMatch())
            continue;
        const QString shown = text.section(QStringLiteral(": "), 1);
        if (!englishWords(shown).isEmpty())
            found << text;
    }
    return found;
}
} // namespace

TEST(ChineseTexts, EnglishWordsAreFound)
{
    EXPECT_EQ(englishWords("Save data"), (QStringList{"Save", "data"}));
    EXPECT_TRUE(
        englishWords("保存(&S) 65.3 dB FAST MAX support@kelvara.example.org broker.local:1883").isEmpty());
}

TEST(ChineseTexts, EveryWindowShowsChineseOnly)
{
    ProgramFolder folder;
    folder.addLanguage("chinese", "chinese.ini");
    ASSERT_TRUE(SelectLanguage("chinese"));
    registerProgramWindows();
    std::unique_ptr<TfrmMain> main = newMainWindow();
    main->show();
    main->Action("actRealTimeMeasure")->trigger();
    main->Action("actImport")->trigger();
    main->OpenModule("actOpen", "TfrmDataView", {}, 2);
    main->UpdateActions();

    QStringList found = englishTexts(main.get());
    std::unique_ptr<TfrmAbout> about(TfrmBase::New<TfrmAbout>());
    std::unique_ptr<TfrmHelp> help(TfrmBase::New<TfrmHelp>());
    std::unique_ptr<TfrmConfig> config(TfrmBase::New<TfrmConfig>());
    std::unique_ptr<TfrmRemoteMeter> remote(TfrmBase::New<TfrmRemoteMeter>());
    for (QWidget *window : {static_cast<QWidget *>(about.get()), static_cast<QWidget *>(help.get()),
                            static_cast<QWidget *>(config.get()), static_cast<QWidget *>(remote.get())})
        found << englishTexts(window);
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}
