#include "settings/uPublic.h"

#include "core/NumberText.h"
#include "settings/uIniResource.h"
#include "settings/uLanguageHelper.h"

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

// Replaces every occurrence; an empty pattern replaces nothing (QString::replace would
// insert the replacement between every two characters).
void replaceAll(QString &text, const QString &before, const QString &after)
{
    if (!before.isEmpty())
        text.replace(before, after);
}

const QString kThousandMarker = QStringLiteral("[$,$]");
const QString kDecimalMarker = QStringLiteral("[$.$]");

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

} // namespace

int TPublicHelper::MessageBox(const QString &Text, const QString &Caption, int Flags)
{
    const QString title = Caption.isEmpty() ? GetLanguages(QStringLiteral("Message.MessageBoxTitle"),
                                                           QStringLiteral("Information"))
                                            : Caption;
    PublicState &s = state();
    if (s.hook)
        return s.hook(Text, title, Flags);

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
    switch (Flags & 0x0F) {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case MB_YESNOCANCEL:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        break;
    }
    switch (box.exec()) {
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
    QString text = number;
    replaceAll(text, QStringLiteral(","), kThousandMarker);
    replaceAll(text, QStringLiteral("."), kDecimalMarker);
    replaceAll(text, kThousandMarker, s.thousand);
    replaceAll(text, kDecimalMarker, s.decimal);
    return text;
}

QString TPublicHelper::ConvertNumberStandard(const QString &number)
{
    if (standardSeparators())
        return number;
    const PublicState &s = state();
    QString text = number;
    replaceAll(text, s.thousand, kThousandMarker);
    replaceAll(text, s.decimal, kDecimalMarker);
    replaceAll(text, kThousandMarker, QStringLiteral(","));
    replaceAll(text, kDecimalMarker, QStringLiteral("."));
    return text;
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
