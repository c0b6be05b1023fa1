#include "settings/uAbstractResource.h"

TAbstractResource::TAbstractResource() = default;
TAbstractResource::~TAbstractResource() = default;

void TAbstractResource::setFileName(const QString &value)
{
    // Windows and macOS file names ignore letter case, so another spelling is the same file
    // and is not read again. Elsewhere "Chinese.ini" and "chinese.ini" are two files, and
    // skipping the reload would leave the store holding the wrong language.
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    if (QString::compare(value, FFileName, cs) == 0)
        return;
    FFileName = value;
    Reload();
}

int TAbstractResource::SectionCount() const
{
    return FSections ? int(FSections->size()) : 0;
}

bool TAbstractResource::SectionExits(const QString &Name) const
{
    return FSections && !FSections->isEmpty() && FSections->contains(Name);
}

bool TAbstractResource::ValueExits(const QString &Section, const QString &Name) const
{
    const TResourceSection *section = GetSection(Section);
    return section && !section->isEmpty() && section->contains(Name);
}

const TResourceSection *TAbstractResource::GetSection(const QString &Name) const
{
    if (!SectionExits(Name))
        return nullptr;
    const auto &sections = *FSections;
    const auto it = sections.constFind(Name);
    return &it.value();
}

QString TAbstractResource::GetValue(const QString &Section, const QString &Name, const QString &Default) const
{
    const TResourceSection *section = GetSection(Section);
    if (!section || section->isEmpty())
        return Default;
    const auto it = section->constFind(Name);
    return it == section->constEnd() ? Default : it.value();
}

int TAbstractResource::GetValueCount(const QString &Section) const
{
    const TResourceSection *section = GetSection(Section);
    return section ? int(section->size()) : 0;
}

void TAbstractResource::Reload()
{
    if (FSections)
        FSections->clear();
    ++FLoadCounter;
    DoLoad();
}

TResourceSection &TAbstractResource::sectionForLoad(const QString &name)
{
    if (!FSections)
        FSections = std::make_unique<QMap<QString, TResourceSection>>();
    return (*FSections)[name];
}
