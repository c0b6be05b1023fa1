#include "core/JsonText.h"

#include <charconv>
#include <cmath>
#include <cstdint>

JsonValue JsonValue::boolean(bool b)
{
    JsonValue v;
    v.m_kind = Kind::Bool;
    v.m_bool = b;
    return v;
}

JsonValue JsonValue::number(double n)
{
    JsonValue v;
    v.m_kind = Kind::Number;
    v.m_number = n;
    return v;
}

JsonValue JsonValue::string(std::string s)
{
    JsonValue v;
    v.m_kind = Kind::String;
    v.m_string = std::move(s);
    return v;
}

JsonValue JsonValue::array(std::vector<JsonValue> items)
{
    JsonValue v;
    v.m_kind = Kind::Array;
    v.m_items = std::move(items);
    return v;
}

JsonValue JsonValue::object(std::vector<std::pair<std::string, JsonValue>> members)
{
    JsonValue v;
    v.m_kind = Kind::Object;
    v.m_members = std::move(members);
    return v;
}

std::optional<bool> JsonValue::asBool() const
{
    return m_kind == Kind::Bool ? std::optional<bool>(m_bool) : std::nullopt;
}

std::optional<double> JsonValue::asNumber() const
{
    return m_kind == Kind::Number ? std::optional<double>(m_number) : std::nullopt;
}

std::optional<std::string> JsonValue::asString() const
{
    return m_kind == Kind::String ? std::optional<std::string>(m_string) : std::nullopt;
}

const std::vector<JsonValue> &JsonValue::items() const
{
    return m_items;
}

const std::vector<std::pair<std::string, JsonValue>> &JsonValue::members() const
{
    return m_members;
}

const JsonValue *JsonValue::find(std::string_view name) const
{
    for (auto it = m_members.rbegin(); it != m_members.rend(); ++it)
        if (it->first == name)
            return &it->second;
    return nullptr;
}

namespace {

constexpr int kMaxDepth = 64;

class Parser
{
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    JsonParseResult run()
    {
        JsonParseResult result;
        skipSpace();
        JsonValue v;
        if (!value(v, 0)) {
            result.error = m_error;
            return result;
        }
        skipSpace();
        if (m_pos != m_text.size()) {
            fail("expected the end of the text");
            result.error = m_error;
            return result;
        }
        result.value = std::move(v);
        return result;
    }

private:
    bool fail(const char *what)
    {
        if (m_error.empty())
            m_error = "at byte " + std::to_string(m_pos) + ": " + what;
        return false;
    }

    void skipSpace()
    {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' ||
                                         m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
            ++m_pos;
    }

    bool literal(std::string_view word)
    {
        if (m_text.substr(m_pos, word.size()) != word)
            return fail("expected a value");
        m_pos += word.size();
        return true;
    }

    bool value(JsonValue &out, int depth)
    {
        if (depth > kMaxDepth)
            return fail("nested too deeply");
        if (m_pos >= m_text.size())
            return fail("expected a value");
        const char c = m_text[m_pos];
        switch (c) {
        case 'n':
            out = JsonValue();
            return literal("null");
        case 't':
            out = JsonValue::boolean(true);
            return literal("true");
        case 'f':
            out = JsonValue::boolean(false);
            return literal("false");
        case '"': {
            std::string s;
            if (!string(s))
                return false;
            out = JsonValue::string(std::move(s));
            return true;
        }
        case '[':
            return array(out, depth);
        case '{':
            return object(out, depth);
        default:
            if (c == '-' || (c >= '0' && c <= '9'))
                return number(out);
            return fail("expected a value");
        }
    }

    bool number(JsonValue &out)
    {
        const std::size_t start = m_pos;
        auto digits = [&] {
            const std::size_t from = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
                ++m_pos;
            return m_pos - from;
        };
        if (m_text[m_pos] == '-')
            ++m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '0')
            ++m_pos;
        else if (digits() == 0)
            return fail("expected a digit");
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            ++m_pos;
            if (digits() == 0)
                return fail("expected a digit after '.'");
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
                ++m_pos;
            if (digits() == 0)
                return fail("expected a digit in the exponent");
        }
        double v = 0.0;
        const auto r = std::from_chars(m_text.data() + start, m_text.data() + m_pos, v);
        if (r.ec != std::errc() || !std::isfinite(v)) {
            m_pos = start;
            return fail("number out of range");
        }
        out = JsonValue::number(v);
        return true;
    }

    static void appendUtf8(std::string &s, uint32_t cp)
    {
        if (cp < 0x80) {
            s += char(cp);
        } else if (cp < 0x800) {
            s += char(0xC0 | (cp >> 6));
            s += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += char(0xE0 | (cp >> 12));
            s += char(0x80 | ((cp >> 6) & 0x3F));
            s += char(0x80 | (cp & 0x3F));
        } else {
            s += char(0xF0 | (cp >> 18));
            s += char(0x80 | ((cp >> 12) & 0x3F));
            s += char(0x80 | ((cp >> 6) & 0x3F));
            s += char(0x80 | (cp & 0x3F));
        }
    }

    bool hex4(uint32_t &out)
    {
        if (m_text.size() - m_pos < 4)
            return fail("expected four hex digits");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos + std::size_t(i)];
            const uint32_t d = c >= '0' && c <= '9'   ? uint32_t(c - '0')
                               : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10)
                               : c >= 'A' && c <= 'F' ? uint32_t(c - 'A' + 10)
                                                      : 16u;
            if (d == 16)
                return fail("expected four hex digits");
            out = out * 16 + d;
        }
        m_pos += 4;
        return true;
    }

    bool string(std::string &out)
    {
        ++m_pos; // the opening quotation mark
        while (true) {
            if (m_pos >= m_text.size())
                return fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c < 0x20)
                return fail("control character in a string");
            if (c != '\\') {
                out += char(c);
                ++m_pos;
                continue;
            }
            ++m_pos;
            if (m_pos >= m_text.size())
                return fail("unterminated string");
            const char e = m_text[m_pos++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                uint32_t cp = 0;
                if (!hex4(cp))
                    return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return fail("lone low surrogate");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t low = 0;
                    if (m_text.substr(m_pos, 2) != "\\u")
                        return fail("lone high surrogate");
                    m_pos += 2;
                    if (!hex4(low))
                        return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return fail("lone high surrogate");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                --m_pos;
                return fail("unknown escape");
            }
        }
    }

    bool array(JsonValue &out, int depth)
    {
        ++m_pos;
        std::vector<JsonValue> items;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            out = JsonValue::array({});
            return true;
        }
        while (true) {
            skipSpace();
            JsonValue item;
            if (!value(item, depth + 1))
                return false;
            items.push_back(std::move(item));
            skipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == ']') {
                ++m_pos;
                out = JsonValue::array(std::move(items));
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    bool object(JsonValue &out, int depth)
    {
        ++m_pos;
        std::vector<std::pair<std::string, JsonValue>> members;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            out = JsonValue::object({});
            return true;
        }
        while (true) {
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != '"')
                return fail("expected a member name");
            std::string name;
            if (!string(name))
                return false;
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':')
                return fail("expected ':'");
            ++m_pos;
            skipSpace();
            JsonValue v;
            if (!value(v, depth + 1))
                return false;
            members.emplace_back(std::move(name), std::move(v));
            skipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == '}') {
                ++m_pos;
                out = JsonValue::object(std::move(members));
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::string m_error;
};

} // namespace

JsonParseResult parseJson(std::string_view text)
{
    return Parser(text).run();
}

std::string jsonQuoted(std::string_view text)
{
    std::string out = "\"";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string jsonNumberText(double v)
{
    if (!std::isfinite(v))
        return "null";
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}
