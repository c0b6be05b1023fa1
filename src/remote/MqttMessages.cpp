#include "remote/MqttMessages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <chrono>
#include <cmath>

namespace {

bool isNameChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

QString rangeText(int rangeIndex)
{
    if (const MeasureRange *range = measureRange(rangeIndex))
        return QString::fromLatin1(range->label);
    return QStringLiteral("range %1").arg(rangeIndex);
}

int rangeIndexOfText(const QString &text)
{
    const QByteArray latin = text.toLatin1();
    const int index = rangeIndexOfLabel(std::string_view(latin.constData(), std::size_t(latin.size())));
    if (index >= 0)
        return index;
    if (text.startsWith(QLatin1String("range "))) {
        bool ok = false;
        const int n = text.mid(6).toInt(&ok);
        if (ok && n >= 0 && n <= MeterProtocol::ModeRangeMask)
            return n;
    }
    return -1;
}

// "yyyy-MM-ddThh:mm:ss.zzzZ" of a UTC time, as Qt::ISODateWithMs writes it, without Qt's
// general formatter (which costs more than the rest of a reading's message together). Years
// outside 0..9999 and invalid times go to Qt.
QByteArray isoUtcWithMs(const QDateTime &time)
{
    if (!time.isValid())
        return QByteArray();
    const qint64 ms = time.toMSecsSinceEpoch();
    const qint64 msOfDay = ((ms % 86400000) + 86400000) % 86400000;
    const std::chrono::sys_days day{std::chrono::days{(ms - msOfDay) / 86400000}};
    const std::chrono::year_month_day date{day};
    const int year = int(date.year());
    if (year < 0 || year > 9999)
        return time.toUTC().toString(Qt::ISODateWithMs).toLatin1();
    char text[24];
    auto put = [&text](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + i] = char('0' + value % 10);
    };
    put(0, year, 4);
    text[4] = '-';
    put(5, int(unsigned(date.month())), 2);
    text[7] = '-';
    put(8, int(unsigned(date.day())), 2);
    text[10] = 'T';
    put(11, int(msOfDay / 3600000), 2);
    text[13] = ':';
    put(14, int(msOfDay / 60000 % 60), 2);
    text[16] = ':';
    put(17, int(msOfDay / 1000 % 60), 2);
    text[19] = '.';
    put(20, int(msOfDay % 1000), 3);
    text[23] = 'Z';
    return QByteArray(text, sizeof text);
}

// JSON string literal of a text that holds no character needing an escape but '"' and '\'
// (topics and names: the callers pass topic-safe names and checked prefixes).
void appendJsonString(QByteArray &out, const QString &text)
{
    out += '"';
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

} // namespace

QString mqttStateTopic(const QString &prefix, const QString &name)
{
    return prefix + QLatin1Char('/') + name + QStringLiteral("/state");
}

QString mqttAvailabilityTopic(const QString &prefix, const QString &name)
{
    return prefix + QLatin1Char('/') + name + QStringLiteral("/availability");
}

QString mqttDiscoveryTopic(const QString &name)
{
    return QStringLiteral("homeassistant/sensor/kelvara_") + name + QStringLiteral("/config");
}

QString mqttTopicSafeName(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (isNameChar(c))
            out += c;
        else if (!out.endsWith(QLatin1Char('_')))
            out += QLatin1Char('_');
    }
    while (out.startsWith(QLatin1Char('_')))
        out.remove(0, 1);
    while (out.endsWith(QLatin1Char('_')))
        out.chop(1);
    return out.isEmpty() ? QStringLiteral("meter") : out;
}

bool isMqttTopicSafeName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name)
        if (!isNameChar(c))
            return false;
    return true;
}

bool isMqttTopicPrefix(const QString &prefix)
{
    if (prefix.isEmpty() || prefix.size() > 200)
        return false;
    if (prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#')) ||
        prefix.contains(QChar(u'\0')))
        return false;
    for (const QString &level : prefix.split(QLatin1Char('/')))
        if (level.isEmpty())
            return false;
    return true;
}

QByteArray mqttReadingJson(const MqttReading &reading)
{
    QByteArray out;
    out.reserve(128);
    out += "{\"level\":";
    out += levelText(reading.level).c_str();
    out += ",\"weighting\":";
    out += reading.mode.cWeighting ? "\"C\"" : "\"A\"";
    out += ",\"range\":";
    appendJsonString(out, rangeText(reading.mode.rangeIndex));
    out += ",\"fast\":";
    out += reading.mode.fast ? "true" : "false";
    out += ",\"max\":";
    out += reading.mode.max ? "true" : "false";
    out += ",\"time\":\"";
    out += isoUtcWithMs(reading.time);
    out += "\"}";
    return out;
}

bool parseMqttReadingJson(const QByteArray &json, MqttReading &reading)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();

    const QJsonValue level = o.value(QLatin1String("level"));
    if (!level.isDouble())
        return false;
    const double tenths = std::round(level.toDouble() * 10.0);
    if (!(tenths >= 0.0 && tenths <= 65535.0))
        return false;

    const QString weighting = o.value(QLatin1String("weighting")).toString();
    if (weighting != QLatin1String("A") && weighting != QLatin1String("C"))
        return false;
    const int rangeIndex = rangeIndexOfText(o.value(QLatin1String("range")).toString());
    if (rangeIndex < 0)
        return false;
    QDateTime time = QDateTime::fromString(o.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
    if (!time.isValid())
        return false;

    reading.level = unsigned(tenths);
    reading.mode.rangeIndex = rangeIndex;
    reading.mode.cWeighting = weighting == QLatin1String("C");
    reading.mode.fast = o.value(QLatin1String("fast")).toBool(false);
    reading.mode.max = o.value(QLatin1String("max")).toBool(false);
    reading.time = time.toUTC();
    return true;
}

QByteArray mqttDiscoveryJson(const QString &prefix, const QString &name)
{
    const QString id = QStringLiteral("kelvara_") + name;
    QByteArray out;
    out += "{\"name\":";
    appendJsonString(out, QStringLiteral("Sound level ") + name);
    out += ",\"unique_id\":";
    appendJsonString(out, id);
    out += ",\"object_id\":";
    appendJsonString(out, id);
    out +=
        ",\"device_class\":\"sound_pressure\",\"unit_of_measurement\":\"dB\",\"state_class\":\"measurement\"";
    out += ",\"state_topic\":";
    appendJsonString(out, mqttStateTopic(prefix, name));
    out += ",\"value_template\":\"{{ value_json.level }}\"";
    out += ",\"json_attributes_topic\":";
    appendJsonString(out, mqttStateTopic(prefix, name));
    out += ",\"availability_topic\":";
    appendJsonString(out, mqttAvailabilityTopic(prefix, name));
    out += ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"";
    out += ",\"device\":{\"identifiers\":[";
    appendJsonString(out, id);
    out += "],\"name\":";
    appendJsonString(out, QStringLiteral("Sound level meter ") + name);
    out += ",\"model\":\"Sound level meter\"}}";
    return out;
}

bool parseMqttBrokerAddress(const QString &text, int defaultPort, QString &host, int &port)
{
    QString h;
    QString p;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        h = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            p = rest.mid(1);
            if (p.isEmpty())
                return false;
        }
    } else {
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        // More than one ':' without brackets is a bare IPv6 address.
        if (colon >= 0 && text.indexOf(QLatin1Char(':')) == colon) {
            h = text.left(colon);
            p = text.mid(colon + 1);
            if (p.isEmpty())
                return false;
        } else {
            h = text;
        }
    }
    h = h.trimmed();
    if (h.isEmpty())
        return false;
    int value = defaultPort;
    if (!p.isEmpty()) {
        bool ok = false;
        value = p.toInt(&ok, 10);
        if (!ok || value < 1 || value > 65535)
            return false;
    }
    host = h;
    port = value;
    return true;
}
