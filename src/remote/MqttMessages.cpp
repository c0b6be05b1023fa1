#include "remote/MqttMessages.h"

#include "core/KelvaraVersion.h"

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

// JSON string literal of a text: '"', backslash and control characters escaped (a meter's product
// name comes from the device and may hold anything).
void appendJsonString(QByteArray &out, const QString &text)
{
    out += '"';
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[(c >> 4) & 0xf];
            out += hex[c & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
}

} // namespace

QString mqttMeterTopic(const QString &prefix, const QString &name, const QString &site)
{
    return site.isEmpty() ? prefix + QLatin1Char('/') + name
                          : prefix + QLatin1Char('/') + site + QLatin1Char('/') + name;
}

QString mqttStateTopic(const QString &prefix, const QString &name, const QString &site)
{
    return mqttMeterTopic(prefix, name, site) + QStringLiteral("/state");
}

QString mqttAggregateTopic(const QString &prefix, const QString &name, const QString &site)
{
    return mqttMeterTopic(prefix, name, site) + QStringLiteral("/aggregate");
}

QString mqttAvailabilityTopic(const QString &prefix, const QString &name, const QString &site)
{
    return mqttMeterTopic(prefix, name, site) + QStringLiteral("/availability");
}

QString mqttDiscoveryId(const QString &name, const QString &site)
{
    return QStringLiteral("kelvara_") + (site.isEmpty() ? name : site + QLatin1Char('_') + name);
}

QString mqttDiscoveryTopic(const QString &name, const QString &site)
{
    return QStringLiteral("homeassistant/sensor/") + mqttDiscoveryId(name, site) + QStringLiteral("/config");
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
    if (out.size() > kMqttNameMaxLength)
        out.truncate(kMqttNameMaxLength);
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

bool isMqttUsableName(const QString &name)
{
    return name.size() <= kMqttNameMaxLength && isMqttTopicSafeName(name);
}

MqttPrefixFault mqttPrefixFault(const QString &prefix)
{
    if (prefix.isEmpty())
        return MqttPrefixFault::Empty;
    if (prefix.size() > kMqttPrefixMaxLength)
        return MqttPrefixFault::TooLong;
    for (const QChar c : prefix) {
        const char16_t u = c.unicode();
        // C0 and C1 controls and DEL: libmosquitto refuses them as malformed UTF-8.
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            return MqttPrefixFault::ControlChar;
    }
    if (prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#')))
        return MqttPrefixFault::Wildcard;
    for (const QString &level : prefix.split(QLatin1Char('/')))
        if (level.isEmpty())
            return MqttPrefixFault::EmptyLevel;
    if (prefix.startsWith(QLatin1Char('$')))
        return MqttPrefixFault::ReservedDollar;
    return MqttPrefixFault::Usable;
}

bool isMqttTopicPrefix(const QString &prefix)
{
    return mqttPrefixFault(prefix) == MqttPrefixFault::Usable;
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
    // A level no meter can give (core/MeterProtocol.h) is no reading.
    const double tenths = std::round(level.toDouble() * 10.0);
    if (!(tenths >= 0.0 && isPossibleLevelTenths(unsigned(tenths))))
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

namespace {

// A number with at most `decimals` decimals, trailing zeros dropped ("60", "63.27", "0.5").
QByteArray jsonNumber(double value, int decimals)
{
    QByteArray text = QByteArray::number(value, 'f', decimals);
    if (text.contains('.')) {
        while (text.endsWith('0'))
            text.chop(1);
        if (text.endsWith('.'))
            text.chop(1);
    }
    if (text == "-0")
        text = "0";
    return text;
}

} // namespace

QByteArray mqttAggregateJson(const MqttAggregate &a)
{
    QByteArray out;
    out.reserve(256);
    out += "{\"start\":\"";
    out += isoUtcWithMs(a.start);
    out += "\",\"end\":\"";
    out += isoUtcWithMs(a.end);
    out += "\",\"period_s\":";
    out += QByteArray::number(a.periodS);
    out += ",\"weighting\":";
    out += a.cWeighting ? "\"C\"" : "\"A\"";
    out += ",\"readings\":";
    out += QByteArray::number(qulonglong(a.readings));
    out += ",\"duration_s\":";
    out += jsonNumber(a.durationS, 3);
    out += ",\"leq\":";
    out += jsonNumber(a.leq, 2);
    out += ",\"lmin\":";
    out += jsonNumber(a.lmin, 1);
    out += ",\"lmax\":";
    out += jsonNumber(a.lmax, 1);
    out += ",\"l10\":";
    out += jsonNumber(a.l10, 1);
    out += ",\"l50\":";
    out += jsonNumber(a.l50, 1);
    out += ",\"l90\":";
    out += jsonNumber(a.l90, 1);
    out += '}';
    return out;
}

bool parseMqttAggregateJson(const QByteArray &json, MqttAggregate &aggregate)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    MqttAggregate a;
    a.start = QDateTime::fromString(o.value(QLatin1String("start")).toString(), Qt::ISODateWithMs);
    a.end = QDateTime::fromString(o.value(QLatin1String("end")).toString(), Qt::ISODateWithMs);
    if (!a.start.isValid() || !a.end.isValid())
        return false;
    const QString weighting = o.value(QLatin1String("weighting")).toString();
    if (weighting != QLatin1String("A") && weighting != QLatin1String("C"))
        return false;
    a.cWeighting = weighting == QLatin1String("C");
    const char *numbers[] = {"period_s", "readings", "duration_s", "leq", "lmin",
                             "lmax",     "l10",      "l50",        "l90"};
    double values[std::size(numbers)];
    for (std::size_t i = 0; i < std::size(numbers); ++i) {
        const QJsonValue v = o.value(QLatin1String(numbers[i]));
        if (!v.isDouble() || !std::isfinite(v.toDouble()))
            return false;
        values[i] = v.toDouble();
    }
    if (values[0] < 1 || values[0] > 86400 || values[1] < 0 || values[2] < 0)
        return false;
    a.periodS = int(values[0]);
    a.readings = std::size_t(values[1]);
    a.durationS = values[2];
    a.leq = values[3];
    a.lmin = values[4];
    a.lmax = values[5];
    a.l10 = values[6];
    a.l50 = values[7];
    a.l90 = values[8];
    a.start = a.start.toUTC();
    a.end = a.end.toUTC();
    aggregate = a;
    return true;
}

namespace {

void appendDevice(QByteArray &out, const MqttDeviceInfo &device)
{
    out += ",\"availability_topic\":";
    appendJsonString(out, mqttAvailabilityTopic(device.prefix, device.name, device.site));
    out += ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"";
    out += ",\"device\":{\"identifiers\":[";
    appendJsonString(out, mqttDiscoveryId(device.name, device.site));
    out += "],\"name\":";
    appendJsonString(
        out, QStringLiteral("Sound level meter ") +
                 (device.site.isEmpty() ? device.name : device.site + QLatin1Char('/') + device.name));
    out += ",\"model\":";
    appendJsonString(out, device.model.isEmpty() ? QStringLiteral("Sound level meter") : device.model);
    if (!device.manufacturer.isEmpty()) {
        out += ",\"manufacturer\":";
        appendJsonString(out, device.manufacturer);
    }
    out += ",\"sw_version\":";
    appendJsonString(out, QStringLiteral("%1.%2.%3.%4")
                              .arg(kelvara::kVersionMajor)
                              .arg(kelvara::kVersionMinor)
                              .arg(kelvara::kVersionRelease)
                              .arg(kelvara::kVersionBuild));
    out += "}}";
}

} // namespace

MqttDiscoveryMessage mqttLevelDiscovery(const MqttDeviceInfo &device)
{
    const QString id = mqttDiscoveryId(device.name, device.site);
    const QString state = mqttStateTopic(device.prefix, device.name, device.site);
    QByteArray out;
    out += "{\"name\":";
    appendJsonString(out, QStringLiteral("Sound level ") + device.name);
    out += ",\"unique_id\":";
    appendJsonString(out, id);
    out += ",\"object_id\":";
    appendJsonString(out, id);
    out +=
        ",\"device_class\":\"sound_pressure\",\"unit_of_measurement\":\"dB\",\"state_class\":\"measurement\"";
    out += ",\"state_topic\":";
    appendJsonString(out, state);
    out += ",\"value_template\":\"{{ value_json.level }}\"";
    out += ",\"json_attributes_topic\":";
    appendJsonString(out, state);
    appendDevice(out, device);
    return {mqttDiscoveryTopic(device.name, device.site), out};
}

std::vector<MqttDiscoveryMessage> mqttAggregateDiscovery(const MqttDeviceInfo &device, bool cWeighting)
{
    struct Figure
    {
        const char *key;   // in the aggregate JSON
        const char *label; // after "LA" or "LC"
        const char *id;    // after "la" or "lc"
    };
    static const Figure figures[] = {
        {"leq", "eq", "eq"}, {"lmax", "max", "max"}, {"lmin", "min", "min"}, {"l90", "90", "90"}};
    const QString id = mqttDiscoveryId(device.name, device.site);
    const QString topic = mqttAggregateTopic(device.prefix, device.name, device.site);
    const QString weighting = cWeighting ? QStringLiteral("C") : QStringLiteral("A");
    std::vector<MqttDiscoveryMessage> messages;
    for (const Figure &f : figures) {
        const QString object = QString::fromLatin1(cWeighting ? "lc" : "la") + QLatin1String(f.id);
        const QString entityId = id + QLatin1Char('_') + object;
        QByteArray out;
        out += "{\"name\":";
        appendJsonString(out, QStringLiteral("L%1%2").arg(weighting, QString::fromLatin1(f.label)));
        out += ",\"unique_id\":";
        appendJsonString(out, entityId);
        out += ",\"object_id\":";
        appendJsonString(out, entityId);
        out += ",\"device_class\":\"sound_pressure\",\"unit_of_measurement\":";
        out += cWeighting ? "\"dB\"" : "\"dBA\"";
        out += ",\"state_class\":\"measurement\"";
        out += ",\"state_topic\":";
        appendJsonString(out, topic);
        // Both weightings share the topic: a message of the other weighting keeps the state.
        out += ",\"value_template\":";
        appendJsonString(out,
                         QStringLiteral("{{ value_json.%1 if value_json.weighting == '%2' else this.state }}")
                             .arg(QString::fromLatin1(f.key), weighting));
        appendDevice(out, device);
        messages.push_back({QStringLiteral("homeassistant/sensor/") + id + QLatin1Char('/') + object +
                                QStringLiteral("/config"),
                            out});
    }
    return messages;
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
