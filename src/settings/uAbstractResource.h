#pragma once
#include <QMap>
#include <QString>

#include <memory>

// One section of a language store: key -> value, names exact.
using TResourceSection = QMap<QString, QString>;

// A store of sections loaded from one file. Section and key names are stored and looked
// up exactly as written. Every Reload increments LoadCounter, so readers that cached a
// section can tell that it is stale.
class TAbstractResource
{
public:
    TAbstractResource();
    virtual ~TAbstractResource();
    TAbstractResource(const TAbstractResource &) = delete;
    TAbstractResource &operator=(const TAbstractResource &) = delete;

    const QString &FileName() const { return FFileName; }
    // A name that differs from the current one other than in letter case is stored and
    // loaded (Reload); otherwise nothing happens and the file is not read again.
    void setFileName(const QString &value);

    int SectionCount() const;
    int LoadCounter() const { return FLoadCounter; }

    // (The names keep the system's historic spelling.)
    bool SectionExits(const QString &Name) const;
    bool ValueExits(const QString &Section, const QString &Name) const;
    // The section, owned by the store, or nullptr. Valid until the next Reload.
    const TResourceSection *GetSection(const QString &Name) const;
    QString GetValue(const QString &Section, const QString &Name, const QString &Default) const;
    int GetValueCount(const QString &Section) const;

    // Clears every section, increments LoadCounter, calls DoLoad.
    void Reload();

protected:
    // Fills the sections from FileName(); the base does nothing.
    virtual void DoLoad() {}
    // For loaders: the section of that name, created when missing.
    TResourceSection &sectionForLoad(const QString &name);

private:
    std::unique_ptr<QMap<QString, TResourceSection>> FSections;
    QString FFileName;
    int FLoadCounter = 0;
};
