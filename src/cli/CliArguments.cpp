#include "cli/CliArguments.h"

#include "core/TextEncoding.h"

#include <algorithm>
#include <cstring>

namespace {

// Column where the descriptions of the usage text start.
constexpr int kUsageColumn = 33;

QStringList namesOf(const CliOptionSpec &option)
{
    return QString::fromLatin1(option.names).split(QLatin1Char('|'));
}

QString keyOf(const CliOptionSpec &option)
{
    QString key = namesOf(option).constLast();
    while (key.startsWith(QLatin1Char('-')))
        key.remove(0, 1);
    return key;
}

const CliOptionSpec *findOption(const CliCommandSpec &command, const char *arg)
{
    for (const CliOptionSpec &option : command.options) {
        if (namesOf(option).contains(decodeCliArgument(arg)))
            return &option;
    }
    return nullptr;
}

bool parseNumber(const QString &text, int minimum, int maximum, int &out)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < minimum || value > maximum)
        return false;
    out = value;
    return true;
}

// Appends one entry of the usage text: the head, then the description from kUsageColumn (on the
// next line when the head is too long).
void appendEntry(std::string &text, const std::string &head, const char *description)
{
    text += "  " + head;
    // A head of several lines (a long synopsis) goes on after its last line.
    const std::size_t lastLine = head.rfind('\n');
    const int used = lastLine == std::string::npos ? 2 + static_cast<int>(head.size())
                                                   : static_cast<int>(head.size() - lastLine - 1);
    const QStringList lines = QString::fromUtf8(description).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        if (i == 0 && used < kUsageColumn)
            text.append(static_cast<std::size_t>(kUsageColumn - used), ' ');
        else
            text += '\n' + std::string(kUsageColumn, ' ');
        text += lines[i].toStdString();
    }
    text += '\n';
}

// The command with its arguments; a synopsis longer than a terminal line breaks between items,
// its further lines indented under the command's name.
std::string synopsisOf(const CliCommandSpec &command)
{
    constexpr std::size_t kWidth = 86; // the longest line, the leading blanks included
    std::vector<std::string> items;
    for (const CliPositionalSpec &positional : command.positionals)
        items.push_back(positional.name);
    for (const CliOptionSpec &option : command.options) {
        std::string item = namesOf(option).constFirst().toStdString();
        if (option.valueName)
            item += std::string(" ") + option.valueName;
        items.push_back(option.required ? item : "[" + item + "]" + (option.repeatable ? "..." : ""));
    }
    std::string head = command.name;
    std::size_t lineLength = 2 + head.size();
    for (const std::string &item : items) {
        if (lineLength + 1 + item.size() > kWidth) {
            head += "\n      ";
            lineLength = 6;
        } else {
            head += ' ';
            ++lineLength;
        }
        head += item;
        lineLength += item.size();
    }
    return head;
}

} // namespace

QString decodeCliArgument(const char *argument)
{
    const std::string_view bytes(argument);
    QString text;
    text.reserve(qsizetype(bytes.size()));
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp = 0;
        const std::size_t n = utf8SequenceLength(bytes.substr(i), &cp);
        if (n == 0) {
            text.append(QChar(char16_t(0xDC00 + static_cast<unsigned char>(bytes[i]))));
            ++i;
            continue;
        }
        text.append(QString::fromUcs4(&cp, 1));
        i += n;
    }
    return text;
}

std::string cliFileName(const QString &argument)
{
    std::string bytes;
    bytes.reserve(std::size_t(argument.size()));
    for (qsizetype i = 0; i < argument.size(); ++i) {
        const char16_t u = argument[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < argument.size() && argument[i + 1].isLowSurrogate()) {
            appendUtf8(bytes, QChar::surrogateToUcs4(u, argument[i + 1].unicode()));
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            bytes.push_back(static_cast<char>(u - 0xDC00));
        } else {
            appendUtf8(bytes, u); // a lone surrogate of any other kind becomes U+FFFD
        }
    }
    return bytes;
}

int CliArgs::number(const QString &key) const
{
    const auto given = m_values.constFind(key);
    return given != m_values.cend() ? given->toInt() : m_defaults.value(key);
}

bool parseCliArguments(int argc, char **argv, const std::vector<CliCommandSpec> &commands, CliArgs &args,
                       QString &error)
{
    args = CliArgs();
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const QString argText = decodeCliArgument(arg);
        const bool isOption = arg[0] == '-' && arg[1] != '\0';

        if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "--help")) {
            args.help = true;
            continue;
        }
        if (!std::strcmp(arg, "--version")) {
            args.version = true;
            continue;
        }
        if (!std::strcmp(arg, "--simulate")) {
            args.simulate = true;
            continue;
        }
        if (!args.command && !isOption) {
            for (const CliCommandSpec &command : commands) {
                if (!std::strcmp(arg, command.name))
                    args.command = &command;
            }
            if (!args.command) {
                error = QStringLiteral("unknown command \"%1\"").arg(argText);
                return false;
            }
            for (const CliOptionSpec &option : args.command->options) {
                if (option.value == CliValue::Number)
                    args.m_defaults.insert(keyOf(option), option.defaultNumber);
            }
            continue;
        }
        const CliOptionSpec *option = args.command && isOption ? findOption(*args.command, arg) : nullptr;
        if (option) {
            if (option->value == CliValue::Flag) {
                args.m_values.insert(keyOf(*option), QString());
                continue;
            }
            if (i + 1 >= argc) {
                error = QStringLiteral("option %1 needs a value").arg(argText);
                return false;
            }
            const QString value = decodeCliArgument(argv[++i]);
            int number = 0;
            if (option->value == CliValue::Number &&
                !parseNumber(value, option->minimum, option->maximum, number)) {
                error = QStringLiteral("option %1 needs a whole number from %2 to %3, not \"%4\"")
                            .arg(argText)
                            .arg(option->minimum)
                            .arg(option->maximum)
                            .arg(value);
                return false;
            }
            if (option->check) {
                error = option->check(value);
                if (!error.isEmpty())
                    return false;
            }
            args.m_values.insert(keyOf(*option),
                                 option->value == CliValue::Number ? QString::number(number) : value);
            if (option->repeatable)
                args.m_lists[keyOf(*option)].append(value);
            continue;
        }
        if (args.command && !isOption &&
            (args.m_positionals.size() < int(args.command->positionals.size()) ||
             std::any_of(args.command->positionals.begin(), args.command->positionals.end(),
                         [](const CliPositionalSpec &p) { return p.repeated; }))) {
            args.m_positionals.append(argText);
            continue;
        }
        error = isOption ? QStringLiteral("unknown option \"%1\"").arg(argText)
                         : QStringLiteral("unexpected argument \"%1\"").arg(argText);
        return false;
    }
    if (args.help || args.version)
        return true;
    if (!args.command) {
        error = QStringLiteral("no command given");
        return false;
    }
    const CliCommandSpec &command = *args.command;
    if (args.m_positionals.size() < int(command.positionals.size())) {
        error = QStringLiteral("%1 needs %2")
                    .arg(QString::fromLatin1(command.name),
                         QString::fromUtf8(command.positionals[std::size_t(args.m_positionals.size())].what));
        return false;
    }
    for (const CliOptionSpec &option : command.options) {
        if (option.required && !args.m_values.contains(keyOf(option))) {
            error = QStringLiteral("%1 needs %2")
                        .arg(QString::fromLatin1(command.name), namesOf(option).constLast());
            return false;
        }
    }
    return true;
}

std::string cliUsage(const std::vector<CliCommandSpec> &commands)
{
    std::string text = "usage: kelvara-cli [--simulate] COMMAND [OPTIONS]\n"
                       "\n"
                       "commands:\n";
    for (const CliCommandSpec &command : commands)
        appendEntry(text, synopsisOf(command), command.description);
    text += "\noptions:\n";
    appendEntry(text, "--simulate", "use a simulated meter instead of the USB device");
    appendEntry(text, "-h, --help", "show this help");
    appendEntry(text, "--version", "show the version");
    text += "\n"
            "Readings are written as measurement-file lines (date,time,value,weight, CR LF).\n"
            "Exit codes: 0 done, 1 failure, 2 usage error, 3 download cut short (what arrived\n"
            "is written), 4 the meter cannot be opened by this user (udev rule), 5 the meter is\n"
            "in use by another program.\n";
    return text;
}
