// SPDX-License-Identifier: MIT
#pragma once

#include "text/byte_set.h"
#include "json/json_value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace json {

/// Where and why a JSON text was refused.
struct JsonParseError {
    /// English description of the fault.
    std::string description;
    /// Code units from the start of the text to the fault.
    std::size_t offset = 0;
    /// Line of the fault, from 1; lines end at line feeds.
    std::int32_t line = 0;
    /// Column of the fault within its line, from 1, in code units.
    std::int32_t column = 0;
    /// The whole line that holds the fault, without its line end.
    Utf16 lineText;
};

/// The outcome of reading a JSON text: the value when ok, the fault otherwise.
struct JsonParseResult {
    bool ok = false;
    JsonValue value;
    JsonParseError error;
};

/// Reads one strict JSON value (RFC 8259: no comments, no single quotes, no unquoted names,
/// nothing but blanks after the value), as a script engine reads it: a duplicate member name
/// keeps its first place and takes the last value; numbers are rounded correctly to the
/// nearest double, and a number beyond the double range is +/-Infinity; a \u escape of a
/// lone surrogate is that code unit. Nesting deeper than MaxNestingDepth, an empty text and
/// a text that ends early are faults. A zero unit ends the text.
JsonParseResult ParseJson(std::u16string_view text);

/// ParseJson of program text (GBK), converted to UTF-16 a piece at a time rather than whole;
/// fault places count UTF-16 units of the converted text.
JsonParseResult ParseJsonText(const text::Text& text);

/// Reads the text as a script engine evaluates it when handed to eval: a text of blanks only
/// gives a Missing value; a JSON string is evaluated a second time, its content read as a
/// JSON text of its own (blanks only again giving Missing), so the string "[1,2]" gives that
/// array and a string of ordinary words is a fault; any other value is itself.
JsonParseResult EvaluateJson(std::u16string_view text);

/// EvaluateJson of program text (GBK), converted as ParseJsonText converts it.
JsonParseResult EvaluateJsonText(const text::Text& text);

} // namespace json
