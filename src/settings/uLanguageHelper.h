#pragma once
#include "settings/uAbstractResource.h"

#include <QPointer>
#include <QString>

class QObject;

// Applies one section of a language store to a window and its components, and looks up
// run-time texts in that section with a default.
//
// Applying: each key names a path. "Caption" alone is a text property of the window;
// "btnSave.Caption" is a property of the component "btnSave" (any descendant object with
// that objectName, not inside another window); further parts walk nested objects, e.g.
// "lblValue.Font.Name". Keys starting with "Message." or "String." (any case) are lookup
// texts and never applied. Component and property names match without regard to case.
// Property names speak the system's vocabulary and map onto Qt: "Caption" is a window's
// title, the text of a button, label or action, the title of a group box or menu and the
// text of a tab page; "Hint" is toolTip; "Text" is text (a combo box's current text);
// "Font.Name" is the font family. These are the only properties a language file sets: any
// other name (a Qt property such as styleSheet included) is taken as a component name.
class TLanguageHelper
{
public:
    TLanguageHelper() = default;
    TLanguageHelper(const TLanguageHelper &) = delete;
    TLanguageHelper &operator=(const TLanguageHelper &) = delete;

    QObject *Component() const { return FComponent; }
    void setComponent(QObject *value);
    // The explicit section name, or the class name of Component (empty without one).
    QString SectionName() const;
    void setSectionName(const QString &value);
    TAbstractResource *Resource() const { return FResource; }
    void setResource(TAbstractResource *value);

    // The section, resolved once per reload of the store; nullptr when missing.
    const TResourceSection *Section();
    bool Applied() const { return FApplied; }

    // Applies the section to Component; false (nothing changed) when there is no
    // component, store or non-empty section.
    bool Apply();
    // The value of exactly Key in the section, or Default.
    QString GetLanguages(const QString &Key, const QString &Default);

private:
    void dropSection() { FSectionValid = false; }
    static void applyEntry(QObject *root, const QString &key, const QString &value);

    QPointer<QObject> FComponent;
    TAbstractResource *FResource = nullptr;
    const TResourceSection *FSection = nullptr;
    QString FSectionName;
    int FResourceLoadCounter = 0;
    bool FSectionValid = false;
    bool FApplied = false;
};
