// SPDX-License-Identifier: MIT
#pragma once

#include "text/byte_set.h"
#include "json/json_value.h"

#include <optional>

namespace json {

/// The character that stands for a backslash in texts stored by SetProperty: U+2400 SYMBOL
/// FOR NULL. Texts read back as plain text turn it into a backslash again.
inline constexpr char16_t BackslashStandIn = u'\u2400';

/// The ECMAScript number-to-string form of a number: 12.5, 1e+21, 1e-7, 0.1, -0 as "0",
/// "NaN", "Infinity", "-Infinity".
Utf16 NumberToScriptText(double number);

/// The value in compact JSON form, as a script engine's JSON.stringify writes it: members in
/// creation order, members without a value left out, holes and non-finite numbers as null,
/// no blanks. A lone surrogate is written as a \u escape and a U+2400 as an escaped
/// backslash, so the output is always valid JSON, keeps a lone surrogate through a
/// conversion to GBK, and parses back to the texts a plain-text read gives. Empty for a
/// Missing value, which has no JSON form.
Utf16 Stringify(const JsonValue& value);

/// The value's script text form (its toString): a string's content, a number's ECMAScript
/// form, "true"/"false", an array's elements joined with "," (null and missing elements
/// empty), "[object Object]" for an object. Nothing for null or Missing, which have no text
/// form.
std::optional<Utf16> ScriptText(const JsonValue& value);

/// The text turned into UTF-16 code units (GBK in), without a terminator.
Utf16 TextToUtf16String(const text::Text& source);

/// The code units as program text (GBK out), with every U+2400 turned into a backslash first;
/// characters GBK lacks become "?", and the text ends at the first zero unit.
text::Text Utf16StringToText(const Utf16& source);

/// Parses the ASCII form of a decimal number the way a script engine's variant conversion
/// reads a string as a number: blanks around it allowed, no hexadecimal; nullopt when the
/// text is not such a number or the number is not finite.
std::optional<double> ReadDecimalNumber(const Utf16& source);

} // namespace json
