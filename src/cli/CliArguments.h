// kelvara-cli's command line: the commands and their options are rows of one table
// (cliCommands(), CliCommandTable.cpp); the parser and the usage text both read it.
//
// Adding a command: write `int runX(const CliArgs &args, THidDeviceAccess *link)` in a file of
// its own, declare it in that file's header and add one CliCommandSpec row to the table. Its
// options are read back by their long name without the dashes (args.number("count"),
// args.text("output"), args.flag("fast")).
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class THidDeviceAccess;
class CliArgs;

// What a command needs before it runs; main() provides it.
enum class CliNeeds {
    Nothing, // works on files alone: no event loop, no meter link (link is null)
    Link,    // a QCoreApplication and the meter link, meter or not
    Meter,   // the same, and a meter that can be opened (otherwise exit 1, 4 or 5 with the reason)
};

// The default largest value of a number option: a million, far beyond any count or period the
// commands take, and small enough that a command may multiply it by a thousand in an int.
inline constexpr int kCliNumberMaximum = 1000000;

enum class CliValue {
    Flag,   // no value: present or not
    Text,   // any text
    Number, // a whole number from `minimum` to `maximum`
};

struct CliOptionSpec
{
    const char *names; // "--count" or "-o|--output"; the last name without dashes is the key
    CliValue value = CliValue::Flag;
    const char *valueName = nullptr; // shown in the usage: "N", "FILE", "A|C"
    int minimum = 0;                 // CliValue::Number only
    int defaultNumber = 0;           // CliValue::Number: the value when the option is not given
    bool required = false;           // usage error "<command> needs <last name>" when missing
    // Optional check of a Text value: returns the usage error for a bad value, empty when good.
    QString (*check)(const QString &value) = nullptr;
    // CliValue::Number: the largest value. Every number option has one that its command's
    // arithmetic is known to hold (a period in milliseconds times the polls a watchdog waits
    // must stay an int), so no value from the command line overflows.
    int maximum = kCliNumberMaximum;
    // A Text option that may be given more than once; CliArgs::texts() holds every value in order.
    bool repeatable = false;
};

// A positional argument, in order; all are required.
struct CliPositionalSpec
{
    const char *name; // shown in the usage: "STREAM.bin"
    const char *what; // in the usage error "<command> needs <what>"
    // May be given more than once ("IN.kvd..."): the arguments beyond the table's count belong
    // to the repeated one, the positionals after it keep their places from the end.
    bool repeated = false;
};

struct CliCommandSpec
{
    const char *name;
    const char *description; // usage text; several lines separated by '\n'
    CliNeeds needs = CliNeeds::Nothing;
    int (*run)(const CliArgs &args, THidDeviceAccess *link) = nullptr; // returns the exit code
    std::vector<CliPositionalSpec> positionals = {};
    std::vector<CliOptionSpec> options = {};
};

// The parsed command line.
class CliArgs
{
public:
    bool help = false;
    bool version = false; // --version: print the version and exit (help wins)
    bool simulate = false;
    const CliCommandSpec *command = nullptr; // null only with help

    bool flag(const QString &key) const { return m_values.contains(key); }
    QString text(const QString &key) const { return m_values.value(key); }
    // Every value of a repeatable option, in the order given.
    QStringList texts(const QString &key) const { return m_lists.value(key); }
    int number(const QString &key) const;
    QString positional(int index) const { return m_positionals.value(index); }
    // Every positional argument as given (a repeated one contributes all its values).
    const QStringList &positionals() const { return m_positionals; }

private:
    friend bool parseCliArguments(int argc, char **argv, const std::vector<CliCommandSpec> &commands,
                                  CliArgs &args, QString &error);
    QMap<QString, QString> m_values;    // by key; numbers as validated decimal text
    QMap<QString, int> m_defaults;      // number defaults of the chosen command
    QMap<QString, QStringList> m_lists; // values of repeatable options
    QStringList m_positionals;
};

// False with a one-line reason for any usage error (unknown command or option, missing or
// bad value, missing or extra argument). The global options --simulate, --version and -h/--help are
// accepted anywhere; a command's options and positionals follow its name, in any order; a later
// option overrides an earlier one.
bool parseCliArguments(int argc, char **argv, const std::vector<CliCommandSpec> &commands, CliArgs &args,
                       QString &error);

// The usage text, generated from the table.
std::string cliUsage(const std::vector<CliCommandSpec> &commands);

// File names are bytes. A name on the command line need not be UTF-8 (a file made by another
// program in another encoding), and it must reach the file system as the same bytes. The parser
// decodes every argument with decodeCliArgument: UTF-8 sequences become their characters and
// each byte that is not part of one becomes the lone surrogate U+DC80 + byte (0x80 to 0xFF),
// which no UTF-8 text can hold, so cliFileName gives back exactly the bytes given. Open or write
// a file only through cliFileName (never QFile::encodeName, which would write U+FFFD instead).
// Messages show such a byte as \xNN (cliMessage, CliCommands.h).
QString decodeCliArgument(const char *argument);
std::string cliFileName(const QString &argument);

// The rows of kelvara-cli, in the order of the usage text (CliCommandTable.cpp).
const std::vector<CliCommandSpec> &cliCommands();
