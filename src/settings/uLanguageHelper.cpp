#include "settings/uLanguageHelper.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMetaProperty>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWidget>

namespace {

bool sameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool sameName(QLatin1StringView a, QStringView b)
{
    return b.compare(a, Qt::CaseInsensitive) == 0;
}

// The first object below `from` (depth first, in child order) named `name`. Other windows
// (forms embedded in this one) own their components themselves and are not searched.
QObject *findComponent(QObject *from, QStringView name)
{
    for (QObject *child : from->children()) {
        if (sameName(child->objectName(), name))
            return child;
    }
    for (QObject *child : from->children()) {
        if (child->inherits("TfrmBase"))
            continue;
        if (QObject *found = findComponent(child, name))
            return found;
    }
    return nullptr;
}

// The tab widget that shows `page` as one of its tabs, if any.
QTabWidget *tabWidgetOf(QWidget *page)
{
    QWidget *stack = page->parentWidget();
    if (!qobject_cast<QStackedWidget *>(stack))
        return nullptr;
    auto *tabs = qobject_cast<QTabWidget *>(stack->parentWidget());
    return tabs && tabs->indexOf(page) >= 0 ? tabs : nullptr;
}

// Sets a string-valued Qt property found by name (case-insensitive). False when the object
// has no such property, or it is not a writable string.
bool setStringProperty(QObject *obj, QStringView name, const QString &value)
{
    const QMetaObject *meta = obj->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty prop = meta->property(i);
        if (!sameName(QLatin1StringView(prop.name()), name))
            continue;
        if (prop.metaType().id() != QMetaType::QString || !prop.isWritable())
            return false;
        return prop.write(obj, value);
    }
    return false;
}

// "Caption" in the system's vocabulary: the title of a window, menu or group box, the
// text of a button, label or action, the text of a tab page.
void setCaption(QObject *obj, bool isRoot, const QString &value)
{
    auto *widget = qobject_cast<QWidget *>(obj);
    if (widget && (isRoot || widget->isWindow()) && !qobject_cast<QMenu *>(widget)) {
        widget->setWindowTitle(value);
        return;
    }
    if (auto *menu = qobject_cast<QMenu *>(obj)) {
        menu->setTitle(value);
        return;
    }
    if (auto *box = qobject_cast<QGroupBox *>(obj)) {
        box->setTitle(value);
        return;
    }
    if (qobject_cast<QAbstractButton *>(obj) || qobject_cast<QLabel *>(obj) || qobject_cast<QAction *>(obj)) {
        setStringProperty(obj, u"text", value);
        return;
    }
    if (widget) {
        if (QTabWidget *tabs = tabWidgetOf(widget)) {
            tabs->setTabText(tabs->indexOf(widget), value);
            return;
        }
        if (!setStringProperty(obj, u"text", value) && !setStringProperty(obj, u"title", value))
            widget->setWindowTitle(value);
    }
}

// One step on the way to the property. The target is an object or the font of an object.
struct Target
{
    QObject *object = nullptr;
    bool font = false;
};

enum class Step { Done, Continue, Descend };

// "Font.Name": the font family of the owner.
void setFontName(QObject *owner, QStringView part, const QString &value)
{
    if (!sameName(part, u"Name"))
        return;
    const QVariant v = owner->property("font");
    if (v.metaType().id() != QMetaType::QFont)
        return;
    QFont font = v.value<QFont>();
    font.setFamilies({value});
    owner->setProperty("font", font);
}

// Handles one part on an object target. `last` tells whether the value is to be written.
// A language file translates texts and nothing else: only the system's text properties
// "Caption", "Hint", "Text" and "Font.Name" are set. Any other name is taken as a component
// below the current object, so no other Qt property (a style sheet, a geometry, a visibility
// through a string) can be reached from a language file.
Step applyPart(Target &target, QObject *root, QStringView part, bool last, const QString &value)
{
    QObject *obj = target.object;
    if (sameName(part, u"Caption")) {
        if (last)
            setCaption(obj, obj == root, value);
        return Step::Done;
    }
    if (sameName(part, u"Hint")) {
        if (last)
            setStringProperty(obj, u"toolTip", value);
        return Step::Done;
    }
    if (sameName(part, u"Text")) {
        if (last && !(qobject_cast<QComboBox *>(obj) && setStringProperty(obj, u"currentText", value)))
            setStringProperty(obj, u"text", value);
        return Step::Done;
    }
    if (sameName(part, u"Font")) {
        if (last)
            return Step::Done;
        target.font = true;
        return Step::Continue;
    }
    return Step::Descend;
}

} // namespace

void TLanguageHelper::setComponent(QObject *value)
{
    if (FComponent == value)
        return;
    FComponent = value;
    dropSection();
}

QString TLanguageHelper::SectionName() const
{
    if (!FSectionName.isEmpty())
        return FSectionName;
    return FComponent ? QString::fromLatin1(FComponent->metaObject()->className()) : QString();
}

void TLanguageHelper::setSectionName(const QString &value)
{
    if (FSectionName == value)
        return;
    FSectionName = value;
    dropSection();
}

void TLanguageHelper::setResource(TAbstractResource *value)
{
    if (FResource == value)
        return;
    FResource = value;
    FResourceLoadCounter = 0;
    dropSection();
}

const TResourceSection *TLanguageHelper::Section()
{
    if (!FResource || FResource->SectionCount() == 0)
        return nullptr;
    if (FSectionValid && FResource->LoadCounter() == FResourceLoadCounter)
        return FSection;
    FResourceLoadCounter = FResource->LoadCounter();
    FSection = FResource->GetSection(SectionName());
    FSectionValid = true;
    return FSection;
}

bool TLanguageHelper::Apply()
{
    QObject *root = FComponent;
    if (!root || !FResource)
        return false;
    const TResourceSection *section = Section();
    if (!section || section->isEmpty())
        return false;

    // Copy: applying a text can run arbitrary code (slots on property changes); the
    // store must not be read through a pointer that such code could invalidate.
    const TResourceSection entries = *section;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QString key = it.key().trimmed();
        const QString &value = it.value();
        if (key.isEmpty() || value.isEmpty())
            continue;
        try {
            applyEntry(root, key, value);
        } catch (...) {
            // A value a property refuses has no effect; the next entry follows.
        }
    }
    FApplied = true;
    return true;
}

void TLanguageHelper::applyEntry(QObject *root, const QString &key, const QString &value)
{
    const QList<QStringView> parts = QStringView(key).split(u'.');
    const qsizetype n = parts.size();
    Target target{root, false};
    qsizetype i = 0;
    if (n >= 2) {
        if (sameName(parts[0], u"message") || sameName(parts[0], u"string"))
            return;
        target.object = findComponent(root, parts[0]);
        i = 1;
    }
    while (i < n && target.object) {
        const bool last = i == n - 1;
        if (target.font) {
            if (last)
                setFontName(target.object, parts[i], value);
            break;
        }
        const Step step = applyPart(target, root, parts[i], last, value);
        if (step == Step::Done)
            break;
        if (step == Step::Descend)
            target.object = findComponent(target.object, parts[i]); // the next part applies to it
        ++i;
    }
}

QString TLanguageHelper::GetLanguages(const QString &Key, const QString &Default)
{
    if (Key.isEmpty())
        return Default;
    const TResourceSection *section = Section();
    if (!section || section->isEmpty())
        return Default;
    const auto it = section->constFind(Key);
    return it == section->constEnd() ? Default : it.value();
}
