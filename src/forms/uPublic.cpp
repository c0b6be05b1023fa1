#include "forms/uPublic.h"

#include "core/NumberText.h"
#include "settings/uIniResource.h"
#include "settings/uLanguageHelper.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <cmath>
#include <memory>

namespace {

struct PublicState
{
    QString decimal = QStringLiteral(".");
    QString thousand = QStringLiteral(",");
    int systemLanguage = -1;
    QLocale locale = QLocale::system();
    TPublicHelper::MessageBoxHook hook;
};

PublicState &state()
{
    static PublicState s;
    return s;
}

TLanguageHelper *PublicLanguageHelper()
{
    static std::unique_ptr<TLanguageHelper> helper;
    if (!helper) {
        helper = std::make_unique<TLanguageHelper>();
        helper->setResource(LanguageResource());
        helper->setSectionName(QStringLiteral("PUBLIC"));
    }
    return helper.get();
}

bool standardSeparators()
{
    const PublicState &s = state();
    return s.decimal == u"." && s.thousand == u",";
}

// Replaces, in one pass from left to right, every occurrence of `from1` by `to1` and of
// `from2` by `to2` (from1 first where both match). Replaced text is never looked at again,
// so a symbol that is inserted cannot be converted a second time. (Replacing through
// markers such as "[$,$]" breaks when the user's decimal symbol is "," itself: the marker
// contains it.) Empty patterns match nothing.
QString mapSeparators(const QString &text, const QString &from1, const QString &to1, const QString &from2,
                      const QString &to2)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QStringView rest = QStringView(text).sliced(i);
        if (!from1.isEmpty() && rest.startsWith(from1)) {
            out += to1;
            i += from1.size();
        } else if (!from2.isEmpty() && rest.startsWith(from2)) {
            out += to2;
            i += from2.size();
        } else {
            out += text.at(i);
            ++i;
        }
    }
    return out;
}

// Rounds v half away from zero to one decimal place, on its decimal text of up to 15
// significant digits (as the platform's extended formatting sees it). Rounding the binary
// value instead would turn 1.15 (stored as 1.14999...) into 1.1.
double roundToTenth(double v)
{
    if (!std::isfinite(v) || std::fabs(v) >= 1e14)
        return v; // no digits after the point at this size
    const std::string text = formatStandardNumber(v);
    if (text.find('E') != std::string::npos)
        return 0.0; // below 1E-5: rounds to zero
    const bool negative = text[0] == '-';
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(
        negative ? 1 : 0, dot == std::string::npos ? std::string::npos : dot - (negative ? 1 : 0));
    long long tenths = std::stoll(whole.empty() ? std::string("0") : whole) * 10;
    if (dot != std::string::npos) {
        if (dot + 1 < text.size())
            tenths += text[dot + 1] - '0';
        if (dot + 2 < text.size() && text[dot + 2] >= '5')
            ++tenths;
    }
    const double result = double(tenths) / 10.0;
    return negative && tenths != 0 ? -result : result;
}

int codeOf(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Cancel:
        return IDCANCEL;
    default:
        return IDOK;
    }
}

} // namespace

int TPublicHelper::MessageBox(const QString &Text, const QString &Caption, int Flags)
{
    const QString title = Caption.isEmpty() ? GetLanguages(QStringLiteral("Message.MessageBoxTitle"),
                                                           QStringLiteral("Information"))
                                            : Caption;
    PublicState &s = state();
    if (s.hook)
        return s.hook(Text, title, Flags);

    // The button that counts when the box is closed without a choice (Escape, window close).
    QMessageBox::StandardButton escape = QMessageBox::Ok;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (Flags & 0x0F) {
    case MB_OKCANCEL:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        escape = QMessageBox::Cancel;
        break;
    case MB_YESNOCANCEL:
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        escape = QMessageBox::Cancel;
        break;
    case MB_YESNO:
        // Neither button is what Esc means: a box closed without a choice answers IDCANCEL.
        buttons = QMessageBox::Yes | QMessageBox::No;
        escape = QMessageBox::Cancel;
        break;
    default:
        buttons = QMessageBox::Ok;
        break;
    }
    // Without a widget application (a tool, a test without QApplication) nothing can be
    // shown: the box counts as closed without a choice, which never confirms anything.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return codeOf(escape);

    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(title);
    box.setText(Text);
    switch (Flags & 0xF0) {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    box.setStandardButtons(buttons);
    if (!buttons.testFlag(escape)) {
        // A Yes/No box: Qt would take No for Esc and the close button. A hidden Cancel button
        // takes them instead.
        box.addButton(escape);
        box.button(escape)->hide();
    }
    box.setEscapeButton(escape);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    return codeOf(clicked ? box.standardButton(clicked) : escape);
}

int TPublicHelper::MessageBox(const QString &Text, int Flags)
{
    return MessageBox(Text, QString(), Flags);
}

TPublicHelper::MessageBoxHook TPublicHelper::setMessageBoxHook(MessageBoxHook hook)
{
    MessageBoxHook previous = std::move(state().hook);
    state().hook = std::move(hook);
    return previous;
}

QString TPublicHelper::ConvertNumberLocal(const QString &number)
{
    if (standardSeparators())
        return number;
    const PublicState &s = state();
    return mapSeparators(number, QStringLiteral(","), s.thousand, QStringLiteral("."), s.decimal);
}

QString TPublicHelper::ConvertNumberStandard(const QString &number)
{
    if (standardSeparators())
        return number;
    const PublicState &s = state();
    return mapSeparators(number, s.thousand, QStringLiteral(","), s.decimal, QStringLiteral("."));
}

QString TPublicHelper::ConvertNumberStandard(double number)
{
    // Formatting with the local symbol and converting back gives the standard text; doing
    // it directly also stays right when the user's two symbols are the same character.
    return QString::fromStdString(formatStandardNumber(number));
}

double TPublicHelper::ConvertTempC2F(double C)
{
    return roundToTenth(C * 1.8 + 32);
}

double TPublicHelper::ConvertTempF2C(double F)
{
    return roundToTenth((F - 32) / 1.8);
}

int TPublicHelper::CheckSystemLanguage()
{
    PublicState &s = state();
    if (s.systemLanguage >= 0)
        return s.systemLanguage;
    int code = 0;
    if (s.locale.language() == QLocale::Chinese) {
        if (s.locale.territory() == QLocale::China)
            code = 1;
        else if (s.locale.territory() == QLocale::Taiwan)
            code = 2;
    }
    s.systemLanguage = code;
    return code;
}

QString TPublicHelper::GetLanguages(const QString &Key, const QString &Default)
{
    return PublicLanguageHelper()->GetLanguages(Key, Default);
}

QString TPublicHelper::LocalDecimalSeparator()
{
    return state().decimal;
}

QString TPublicHelper::LocalThousandSeparator()
{
    return state().thousand;
}

void TPublicHelper::InitPublic(const QLocale &locale)
{
    PublicState &s = state();
    s.locale = locale;
    s.systemLanguage = -1;
    CheckSystemLanguage();
    s.decimal = locale.decimalPoint();
    s.thousand = locale.groupSeparator();
}

void TPublicHelper::setLocalSeparators(const QString &decimal, const QString &thousand)
{
    state().decimal = decimal;
    state().thousand = thousand;
}

ScopedMessageBoxHook::ScopedMessageBoxHook(int answer)
    : ScopedMessageBoxHook([answer](const Call &) { return answer; })
{
}

ScopedMessageBoxHook::ScopedMessageBoxHook(std::function<int(const Call &)> answer)
    : m_answer(std::move(answer))
{
    m_previous =
        TPublicHelper::setMessageBoxHook([this](const QString &text, const QString &caption, int flags) {
            m_calls.append(Call{text, caption, flags});
            return m_answer(m_calls.back());
        });
}

ScopedMessageBoxHook::~ScopedMessageBoxHook()
{
    TPublicHelper::setMessageBoxHook(std::move(m_previous));
}
