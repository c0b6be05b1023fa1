#pragma once
// A small JSON reader and the text helpers of our JSON writers, for files this program writes
// and reads back (measurement sidecars). Standard C++ only; nothing here throws.
//
// Reading: RFC 8259 text, one value with optional white space around it. Objects keep their
// members in file order; a name given twice keeps its last value (what most readers do).
// Numbers are read as double (finite only). Strings are UTF-8; \uXXXX escapes (surrogate
// pairs included) become UTF-8, a lone surrogate is an error. Nesting deeper than 64 levels,
// control characters inside strings, trailing commas and anything after the value are errors.
// An error says where it is (byte offset) and what was expected.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class JsonValue
{
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    JsonValue() = default;
    static JsonValue boolean(bool b);
    static JsonValue number(double v);
    static JsonValue string(std::string s);
    static JsonValue array(std::vector<JsonValue> items);
    static JsonValue object(std::vector<std::pair<std::string, JsonValue>> members);

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::Null; }
    bool isObject() const { return m_kind == Kind::Object; }
    bool isArray() const { return m_kind == Kind::Array; }

    // The value as that kind, nullopt when it is another kind.
    std::optional<bool> asBool() const;
    std::optional<double> asNumber() const;
    std::optional<std::string> asString() const;
    const std::vector<JsonValue> &items() const;                           // empty unless an array
    const std::vector<std::pair<std::string, JsonValue>> &members() const; // empty unless an object

    // The member of that name (last one when given twice), null when none or not an object.
    const JsonValue *find(std::string_view name) const;

private:
    Kind m_kind = Kind::Null;
    bool m_bool = false;
    double m_number = 0.0;
    std::string m_string;
    std::vector<JsonValue> m_items;
    std::vector<std::pair<std::string, JsonValue>> m_members;
};

struct JsonParseResult
{
    std::optional<JsonValue> value; // empty on error
    std::string error;              // "at byte 17: expected ':'"; empty on success
};

JsonParseResult parseJson(std::string_view text);

// "text" with the escapes JSON needs (quotation mark, backslash, control characters).
std::string jsonQuoted(std::string_view text);
// The shortest text that reads back as the same double; "null" for a non-finite value.
std::string jsonNumberText(double v);
