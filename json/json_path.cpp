// SPDX-License-Identifier: MIT
#include "json/json_path.h"

#include <limits>

namespace json {
namespace {

// Every unit from 0x80 up counts as a letter, so any non-ASCII character, surrogate halves
// included, may start or continue a name; the caller adds digits only after the first unit.
bool IsIdentifierStart(char16_t unit)
{
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || unit == u'_' || unit == u'$'
        || unit >= 0x80;
}

bool IsDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

/// The unit a backslash escape in a quoted name stands for; \uXXXX is read by the caller.
char16_t EscapedUnit(char16_t unit)
{
    switch (unit) {
    case u'n':
        return u'\n';
    case u'r':
        return u'\r';
    case u't':
        return u'\t';
    case u'b':
        return u'\b';
    case u'f':
        return u'\f';
    case u'v':
        return u'\v';
    case u'0':
        return u'\0';
    default:
        return unit;
    }
}

// Exactly four hex digits of either case, high digit first: "00e9" gives 0xE9. A view shorter than
// four units, such as one cut off at the end of the suffix, or any non-hex digit, gives nullopt.
std::optional<char16_t> HexUnit(std::u16string_view digits)
{
    if (digits.size() != 4)
        return std::nullopt;
    char16_t unit = 0;
    for (const char16_t digit : digits) {
        unit = static_cast<char16_t>(unit << 4);
        if (IsDigit(digit))
            unit = static_cast<char16_t>(unit | (digit - u'0'));
        else if (digit >= u'a' && digit <= u'f')
            unit = static_cast<char16_t>(unit | (digit - u'a' + 10));
        else if (digit >= u'A' && digit <= u'F')
            unit = static_cast<char16_t>(unit | (digit - u'A' + 10));
        else
            return std::nullopt;
    }
    return unit;
}

} // namespace

// Reads one step per turn of the loop, and each step must be read in full before the next begins.
// Any step that fails makes the whole suffix nullopt, and the steps read so far are dropped. An
// empty suffix never enters the loop and gives an empty vector.
std::optional<std::vector<PathStep>> ParsePathSuffix(std::u16string_view suffix)
{
    std::vector<PathStep> steps;
    std::size_t at = 0;
    while (at < suffix.size()) {
        PathStep step;
        if (suffix[at] == u'.') {
            ++at;
            if (at >= suffix.size() || !IsIdentifierStart(suffix[at]))
                return std::nullopt;
            while (at < suffix.size() && (IsIdentifierStart(suffix[at]) || IsDigit(suffix[at])))
                step.name.push_back(suffix[at++]);
        } else if (suffix[at] == u'[') {
            ++at;
            if (at >= suffix.size())
                return std::nullopt;
            // A quote right after "[" starts a quoted name; anything else must be an index.
            const char16_t opener = suffix[at];
            if (opener == u'\'' || opener == u'"') {
                ++at;
                // Only the quote that opened the name closes it, so in "['a\"b']" the double quote
                // is part of the name.
                while (at < suffix.size() && suffix[at] != opener) {
                    char16_t unit = suffix[at++];
                    if (unit == u'\\') {
                        if (at >= suffix.size())
                            return std::nullopt;
                        unit = suffix[at++];
                        if (unit == u'u') {
                            // substr clamps to the units that are left, so an escape cut short by
                            // the end of the suffix fails HexUnit's size test.
                            const std::optional<char16_t> coded = HexUnit(suffix.substr(at, 4));
                            if (!coded)
                                return std::nullopt;
                            unit = *coded;
                            at += 4;
                        } else {
                            unit = EscapedUnit(unit);
                        }
                    } else if (unit == u'\n' || unit == u'\r') {
                        return std::nullopt;
                    }
                    step.name.push_back(unit);
                }
                // Reaching the end before the closing quote refuses the step.
                if (at >= suffix.size())
                    return std::nullopt;
                ++at;
            } else {
                while (at < suffix.size() && IsDigit(suffix[at]))
                    step.name.push_back(suffix[at++]);
                // "[]" and "[012]" are refused, while "[0]" is kept; the digits stay as text, and
                // isIndex records that the step used the bracket index form.
                if (step.name.empty() || (step.name.size() > 1 && step.name.front() == u'0'))
                    return std::nullopt;
                step.isIndex = true;
            }
            if (at >= suffix.size() || suffix[at] != u']')
                return std::nullopt;
            ++at;
        } else {
            return std::nullopt;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

std::optional<std::size_t> ArrayIndexOf(const Utf16& name)
{
    // The leading-zero test runs first, so "012" is refused even though its digits are valid; "0"
    // alone passes.
    if (name.empty() || (name.size() > 1 && name.front() == u'0'))
        return std::nullopt;
    std::size_t index = 0;
    for (const char16_t unit : name) {
        if (!IsDigit(unit))
            return std::nullopt;
        const std::size_t digit = static_cast<std::size_t>(unit - u'0');
        // Refuses a name whose value would pass the largest size_t, so index * 10 + digit never
        // wraps.
        if (index > (std::numeric_limits<std::size_t>::max() - digit) / 10)
            return std::nullopt;
        index = index * 10 + digit;
    }
    return index;
}

} // namespace json
