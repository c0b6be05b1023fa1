#include "shell/JournalRecovery.h"

#include "core/RecordStore.h"
#include "core/RecordingJournal.h"
#include "dataview/DataViewFeed.h"
#include "dataview/RecordingJournalKeeper.h"
#include "dataview/ufrmDataView.h"
#include "forms/uPublic.h"
#include "shell/uModule.h"
#include "shell/ufrmMain.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <exception>
#include <vector>

namespace {
void replaceFirst(QString &Text, const QString &Mark, const QString &Value)
{
    const qsizetype at = Text.indexOf(Mark);
    if (at >= 0)
        Text.replace(at, Mark.size(), Value);
}

QString moment(const std::string &Date, const std::string &Time)
{
    return (QString::fromStdString(Date) + QLatin1Char(' ') + QString::fromStdString(Time)).trimmed();
}

bool recoverInto(TfrmMain *Main, int Index, JournalClaim &Claim, const JournalContents &Contents)
{
    const QString fileName = QFile::decodeName(QByteArray::fromStdString(Claim.FileName()));
    TModule *module = Main->OpenModule(QStringLiteral("actRecover") + QString::number(Index),
                                       QStringLiteral("TfrmDataView"), QString(), 2);
    auto *view = module ? qobject_cast<TfrmDataView *>(module->Module()) : nullptr;
    if (!view)
        return false;
    // The recovered readings are fed in as a recording feeds its view.
    DataViewFeed &feed = *view;
    try {
        std::vector<RecordReading> readings;
        readings.reserve(Contents.Readings.size());
        for (const JournalReading &r : Contents.Readings)
            readings.push_back({r.MeaValue, r.AWeight, r.Date, r.Time});
        feed.AppendData(readings);
    } catch (const std::exception &) {
        // Out of memory: the module goes, the journal stays for a later start, and the user
        // is told the file could not be read.
        QString text =
            view->GetLanguages(QStringLiteral("Message.OpenDataFailed"), QStringLiteral("Unable to read %s"));
        text.replace(QStringLiteral("%s"), QDir::toNativeSeparators(fileName));
        Main->CloseModule(module);
        TPublicHelper::MessageBox(text, MB_OK | MB_ICONERROR);
        return false;
    }
    // Named for what the readings are: recovered, from the recording that began then.
    QString name = TPublicHelper::GetLanguages(QStringLiteral("String.RecoveredReadings"),
                                               QStringLiteral("Recovered readings of %s"));
    const JournalReading &first = Contents.Readings.front();
    replaceFirst(name, QStringLiteral("%s"), moment(first.Date, first.Time));
    feed.NameGroup(0, name);
    // Until these readings are saved or cleared, their journal stays for the next start, and
    // this program holds it.
    (new TRecordingJournalKeeper(view))->Adopt(std::move(Claim));
    return true;
}
} // namespace

int OfferJournalRecovery(TfrmMain *Main)
{
    const QString folder = TRecordingJournalKeeper::JournalFolder();
    if (folder.isEmpty())
        return 0;
    QPointer<TfrmMain> main(Main);
    int recovered = 0;
    int index = 0;
    for (const std::string &path : FindLeftoverJournals(QFile::encodeName(folder).toStdString())) {
        // Held from here on: another instance starting now passes it by.
        JournalClaim claim(path);
        if (!claim.Held())
            continue;
        JournalContents contents;
        if (ReadJournal(path, contents) != JournalStatus::Ok)
            continue; // not ours to judge: left as it is
        if (contents.Readings.empty()) {
            claim.Remove();
            continue;
        }
        const JournalReading &first = contents.Readings.front();
        const JournalReading &last = contents.Readings.back();
        QString text =
            contents.Readings.size() == 1
                ? TPublicHelper::GetLanguages(QStringLiteral("Message.RecoverReadingsOne"),
                                              QStringLiteral("Recover %d reading measured from %s to %s?"))
                : TPublicHelper::GetLanguages(QStringLiteral("Message.RecoverReadings"),
                                              QStringLiteral("Recover %d readings measured from %s to %s?"));
        replaceFirst(text, QStringLiteral("%d"), QString::number(contents.Readings.size()));
        replaceFirst(text, QStringLiteral("%s"), moment(first.Date, first.Time));
        replaceFirst(text, QStringLiteral("%s"), moment(last.Date, last.Time));
        const int answer = TPublicHelper::MessageBox(text, MB_YESNO | MB_ICONQUESTION);
        if (!main)
            return recovered;
        if (answer == IDYES) {
            if (recoverInto(Main, ++index, claim, contents))
                ++recovered;
            continue;
        }
        if (answer != IDNO)
            continue; // Esc, the box closed: kept for the next start, nothing more asked
        const int keep = TPublicHelper::MessageBox(
            TPublicHelper::GetLanguages(QStringLiteral("Message.KeepJournal"),
                                        QStringLiteral("Keep these readings to be offered again at the next "
                                                       "start? No deletes them.")),
            MB_YESNO | MB_ICONQUESTION);
        if (!main)
            return recovered;
        if (keep == IDNO)
            claim.Remove(); // only an explicit No deletes
    }
    return recovered;
}
