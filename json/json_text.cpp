// SPDX-License-Identifier: MIT
#include "json/json_text.h"

#include "text/code_page.h"

#include <cmath>
#include <double-conversion/double-conversion.h>
#include <limits>

namespace json {
namespace {

constexpr char16_t HexDigits[] = u"0123456789abcdef";

/// The characters a script engine's JSON.stringify writes as \u escapes besides the short
/// escapes: controls, soft hyphen, format and invisible characters, and U+FFF0 to U+FFFF.
bool NeedsUnicodeEscape(char16_t unit)
{
    return unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F) || unit == 0xAD || (unit >= 0x600 && unit <= 0x604)
        || unit == 0x70F || unit == 0x17B4 || unit == 0x17B5 || (unit >= 0x200C && unit <= 0x200F)
        || (unit >= 0x2028 && unit <= 0x202F) || (unit >= 0x2060 && unit <= 0x206F) || unit == 0xFEFF || unit >= 0xFFF0;
}

bool IsHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

/// Whether the unit at position is half of a surrogate pair that has lost its other half.
bool IsLoneSurrogate(const Utf16& content, std::size_t position)
{
    // A high half followed by a low half, or a low half preceded by a high half, is a pair. The
    // start and end of the text count as missing halves.
    const char16_t unit = content[position];
    if (IsHighSurrogate(unit))
        return position + 1 >= content.size() || !IsLowSurrogate(content[position + 1]);
    if (IsLowSurrogate(unit))
        return position == 0 || !IsHighSurrogate(content[position - 1]);
    return false;
}

void AppendUnicodeEscape(Utf16& out, char16_t unit)
{
    out.append(u"\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(HexDigits[(unit >> shift) & 0xF]);
}

void AppendQuoted(Utf16& out, const Utf16& content)
{
    out.push_back(u'"');
    for (std::size_t position = 0; position < content.size(); ++position) {
        const char16_t unit = content[position];
        switch (unit) {
        case u'\\':
        case BackslashStandIn:
            out.append(u"\\\\");
            break;
        case u'"':
            out.append(u"\\\"");
            break;
        case u'\b':
            out.append(u"\\b");
            break;
        case u'\t':
            out.append(u"\\t");
            break;
        case u'\n':
            out.append(u"\\n");
            break;
        case u'\f':
            out.append(u"\\f");
            break;
        case u'\r':
            out.append(u"\\r");
            break;
        default:
            // A lone surrogate is escaped as well, as newer engines do: as it is, no
            // conversion of the text (to GBK or UTF-8) could carry it.
            if (NeedsUnicodeEscape(unit) || IsLoneSurrogate(content, position)) {
                AppendUnicodeEscape(out, unit);
            } else {
                out.push_back(unit);
            }
        }
    }
    out.push_back(u'"');
}

void AppendAscii(Utf16& out, std::string_view ascii)
{
    out.append(ascii.begin(), ascii.end());
}

// Recurses once per nested array or object. Missing (an array hole) and Null both give null here.
void AppendJson(Utf16& out, const JsonValue& value)
{
    switch (value.Kind()) {
    case ValueKind::Missing:
    case ValueKind::Null:
        // Only elements reach here as Missing: members without a value are skipped below.
        AppendAscii(out, "null");
        break;
    case ValueKind::Boolean:
        AppendAscii(out, value.Boolean() ? "true" : "false");
        break;
    case ValueKind::Number:
        // NaN and the infinities have no JSON form and are written as null.
        if (std::isfinite(value.Number()))
            out.append(NumberToScriptText(value.Number()));
        else
            AppendAscii(out, "null");
        break;
    case ValueKind::String:
        AppendQuoted(out, *value.String());
        break;
    case ValueKind::Array: {
        out.push_back(u'[');
        bool first = true;
        for (const JsonValue& element : *value.Array()) {
            if (!first)
                out.push_back(u',');
            first = false;
            AppendJson(out, element);
        }
        out.push_back(u']');
        break;
    }
    case ValueKind::Object: {
        out.push_back(u'{');
        bool first = true;
        for (const JsonMember& member : value.Object()->Members()) {
            // Members without a value are skipped before the comma, and first is cleared only by a
            // member that is written. So an object with a valueless "a" followed by b:1 gives
            // {"b":1}, with no leading comma.
            if (member.value.IsMissing())
                continue;
            if (!first)
                out.push_back(u',');
            first = false;
            AppendQuoted(out, member.name);
            out.push_back(u':');
            AppendJson(out, member.value);
        }
        out.push_back(u'}');
        break;
    }
    }
}

// Null and Missing write nothing, so the array [1,null,2] gives "1,,2". A string is written raw,
// neither quoted nor escaped, and nested arrays flatten into the same comma list.
void AppendScriptText(Utf16& out, const JsonValue& value)
{
    switch (value.Kind()) {
    case ValueKind::Missing:
    case ValueKind::Null:
        break;
    case ValueKind::Boolean:
        AppendAscii(out, value.Boolean() ? "true" : "false");
        break;
    case ValueKind::Number:
        out.append(NumberToScriptText(value.Number()));
        break;
    case ValueKind::String:
        out.append(*value.String());
        break;
    case ValueKind::Array: {
        bool first = true;
        for (const JsonValue& element : *value.Array()) {
            if (!first)
                out.push_back(u',');
            first = false;
            AppendScriptText(out, element);
        }
        break;
    }
    case ValueKind::Object:
        AppendAscii(out, "[object Object]");
        break;
    }
}

// Lays out each unit as two bytes, low byte first (U+4E2D gives 0x2D, then 0x4E), the byte order
// that TextToUtf16String reads back.
text::Text UnitsToText(const Utf16& units)
{
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return text::Utf16ToText(text::ByteSet::FromBytes(bytes));
}

} // namespace

Utf16 NumberToScriptText(double number)
{
    // Longer than any shortest form the converter writes (17 digits, sign, exponent).
    constexpr int BufferSize = 64;
    char buffer[BufferSize];
    double_conversion::StringBuilder builder(buffer, BufferSize);
    // The EcmaScript converter writes the script forms the header lists, including -0 as "0".
    double_conversion::DoubleToStringConverter::EcmaScriptConverter().ToShortest(number, &builder);
    const int length = builder.position();
    // The buffer is not terminated, so only the length written is copied. Each ASCII char the
    // converter writes is widened to one unit.
    return Utf16(buffer, buffer + length);
}

Utf16 Stringify(const JsonValue& value)
{
    Utf16 out;
    if (!value.IsMissing())
        AppendJson(out, value);
    return out;
}

std::optional<Utf16> ScriptText(const JsonValue& value)
{
    // Null and Missing alone have no text form; an array that holds them still gives text.
    if (value.IsNullOrMissing())
        return std::nullopt;
    Utf16 out;
    AppendScriptText(out, value);
    return out;
}

Utf16 TextToUtf16String(const text::Text& source)
{
    const text::ByteSet units = text::TextToUtf16(source);
    Utf16 out;
    out.reserve(units.size() / 2);
    // Reads byte pairs low byte first. A trailing odd byte is dropped, and the first zero unit
    // ends the string, so no terminator from the conversion is kept.
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(units.data()[i] | units.data()[i + 1] << 8);
        if (unit == 0)
            break;
        out.push_back(unit);
    }
    return out;
}

text::Text Utf16StringToText(const Utf16& source)
{
    Utf16 mapped = source;
    for (char16_t& unit : mapped) {
        if (unit == BackslashStandIn)
            unit = u'\\';
    }
    return UnitsToText(mapped);
}

std::optional<double> ReadDecimalNumber(const Utf16& source)
{
    // The converter takes an int length, so a longer text is refused before the length is
    // narrowed.
    if (source.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    std::string ascii;
    ascii.reserve(source.size());
    for (const char16_t unit : source) {
        // A zero or non-ASCII unit cannot be part of a decimal number, and narrowing it to char
        // would change it.
        if (unit == 0 || unit >= 0x80)
            return std::nullopt;
        ascii.push_back(static_cast<char>(unit));
    }
    using double_conversion::StringToDoubleConverter;
    // Empty and junk texts both give NaN, which the isfinite test refuses. No infinity or NaN
    // symbols are given, so "Infinity" is junk too. An overflowing text such as "1e999" becomes
    // infinity and is refused as well.
    const StringToDoubleConverter converter(
        StringToDoubleConverter::ALLOW_LEADING_SPACES | StringToDoubleConverter::ALLOW_TRAILING_SPACES, std::nan(""),
        std::nan(""), nullptr, nullptr);
    int processed = 0;
    const double number = converter.StringToDouble(ascii.data(), static_cast<int>(ascii.size()), &processed);
    // processed must also cover the whole text; a text such as "12abc" that is only partly read is
    // refused.
    if (!std::isfinite(number) || processed != static_cast<int>(ascii.size()))
        return std::nullopt;
    return number;
}

} // namespace json
