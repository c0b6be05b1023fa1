#pragma once
#include <QLocale>
#include <QString>

#include <functional>

// Message box styles (standard message box style bits) used by the program.
constexpr int MB_OK = 0x00;
constexpr int MB_OKCANCEL = 0x01;
constexpr int MB_YESNOCANCEL = 0x03;
constexpr int MB_YESNO = 0x04;
constexpr int MB_ICONERROR = 0x10;    // meter absent, busy or refusing
constexpr int MB_ICONQUESTION = 0x20; // with MB_YESNO: replace an existing file (36)
constexpr int MB_ICONWARNING = 0x30;  // operation refused while busy (48)
constexpr int MB_ICONINFORMATION = 0x40;

// Codes of the button that closed a message box.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Small services shared by every window: the message box with the translated title, the
// conversion of number texts between the standard separators ("." decimals, "," groups)
// and the user's own, the system language check, temperature conversions and the lookup
// in the shared language section "PUBLIC". Class-level operations and state only.
// GUI thread only.
class TPublicHelper
{
public:
    TPublicHelper() = delete;

    // Answers a message box instead of showing it: receives the text, the resolved title
    // and the style, returns the code of the button "pressed" (IDOK, IDYES, IDNO ...).
    using MessageBoxHook = std::function<int(const QString &Text, const QString &Caption, int Flags)>;

    // Shows a modal message box owned by the active window and returns the code of the
    // button pressed: IDOK (1), IDCANCEL (2), IDYES (6) or IDNO (7). A box closed without a
    // choice (Esc, its close button) gives IDCANCEL whenever it asks something (Yes/No
    // included), IDOK for a plain notice: neither Yes nor No is ever an answer the user did
    // not click, so a question whose No deletes something keeps it on Esc. An empty Caption
    // takes "Message.MessageBoxTitle" of the "PUBLIC" section, default "Information". With a
    // hook installed the hook answers and nothing is shown. Without a QApplication nothing
    // can be shown either: the box counts as closed without a choice.
    // Every message box of the program passes through here.
    static int MessageBox(const QString &Text, const QString &Caption, int Flags);
    static int MessageBox(const QString &Text, int Flags);

    // Installs the hook (an empty function removes it); returns the hook it replaces.
    static MessageBoxHook setMessageBoxHook(MessageBoxHook hook);

    // Standard form -> the user's form, and back, by the marker algorithm. Both return the
    // text unchanged while the local separators are "." and ",".
    static QString ConvertNumberLocal(const QString &number);
    static QString ConvertNumberStandard(const QString &number);
    // General format, up to 15 significant digits, no grouping, then to the standard form.
    static QString ConvertNumberStandard(double number);

    // Celsius <-> Fahrenheit, rounded (half away from zero) to one decimal place.
    static double ConvertTempC2F(double C);
    static double ConvertTempF2C(double F);

    // 1 for Chinese (PRC), 2 for Chinese (Taiwan), 0 otherwise. Determined once from the
    // system locale (or the one given to InitPublic) and cached.
    static int CheckSystemLanguage();

    // Lookup with default in the section "PUBLIC" of the current language.
    static QString GetLanguages(const QString &Key, const QString &Default);

    static QString LocalDecimalSeparator();
    static QString LocalThousandSeparator();

    // Start-up: takes the user's decimal and grouping symbols and the system language from
    // the locale. The program calls it once with QLocale::system() before any window
    // exists; tests call it with the locale they need.
    static void InitPublic(const QLocale &locale = QLocale::system());
    // Sets the separators directly (tests and tools); empty separators are kept as given.
    static void setLocalSeparators(const QString &decimal, const QString &thousand);
};

// Installs a message box hook for the lifetime of the guard and records every call.
// Answers each box with the given code (or with an answer function).
class ScopedMessageBoxHook
{
public:
    struct Call
    {
        QString text;
        QString caption;
        int flags;
    };

    explicit ScopedMessageBoxHook(int answer = IDOK);
    explicit ScopedMessageBoxHook(std::function<int(const Call &)> answer);
    ~ScopedMessageBoxHook();
    ScopedMessageBoxHook(const ScopedMessageBoxHook &) = delete;
    ScopedMessageBoxHook &operator=(const ScopedMessageBoxHook &) = delete;

    const QList<Call> &calls() const { return m_calls; }

private:
    std::function<int(const Call &)> m_answer;
    QList<Call> m_calls;
    TPublicHelper::MessageBoxHook m_previous;
};
