// SPDX-License-Identifier: MIT
#pragma once

// Header text and cookie text: the two text formats the HTTP clients share, and the small
// operations on them. All of them work on GBK byte text (text::Text), never fail and keep no
// state: a separator or marker that is not there gives an empty text.
//
// Header text: lines "Name: value" joined by "\r\n".
// Cookie text: pairs "name=value" joined by "; ", no separator after the last pair.
//
// Searches never start a match on the second byte of a GBK double-byte character, and the
// searches that ignore case fold ASCII letters only.

#include "text/byte_set.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace http {

using text::Text;

/// What FindText answers when there is no match.
inline constexpr std::size_t NotFound = static_cast<std::size_t>(-1);

/// The 0-based byte offset of the first occurrence of what in text at or after from, starting
/// only on a character boundary; NotFound when absent. An empty what is found at from (when
/// from is within the text).
std::size_t FindText(std::string_view text, std::string_view what, std::size_t from = 0, bool ignoreCase = false);

/// True when text begins with prefix, ASCII letters compared without case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

/// True when what occurs in text (see FindText).
bool ContainsText(std::string_view text, std::string_view what, bool ignoreCase = false);

/// The text with every occurrence of what removed, left to right; an empty what changes nothing.
Text RemoveAll(std::string_view text, std::string_view what, bool ignoreCase = false);

/// The text with every occurrence of what replaced by with, left to right.
Text ReplaceAll(std::string_view text, std::string_view what, std::string_view with);

/// The pieces between occurrences of separator, left to right. An empty piece before a leading
/// separator or between two adjacent separators is kept; the piece after the last separator only
/// when it is not empty. An empty text gives no pieces. An empty separator gives the whole text.
std::vector<Text> SplitText(std::string_view text, std::string_view separator);

/// The pieces joined by separator, none after the last.
Text JoinText(const std::vector<Text>& pieces, std::string_view separator);

/// The text without blanks at either end; a blank is 0x20 or the full-width space (GBK A1 A1).
/// Tabs, "\r" and "\n" are kept.
Text TrimBlanks(std::string_view text);

/// The text with its first byte upper-cased when that byte is an ASCII lower-case letter.
Text CapitaliseWord(std::string_view text);

/// The header text with every name capitalised (an ASCII lower-case letter at the start of the
/// name or right after a "-" upper-cased); lines without ":" are dropped; values are untouched;
/// no "\r\n" after the last line. Empty when no line holds a ":".
Text NormaliseHeaderNames(std::string_view headerText);

/// The trimmed text before the first ":" of one header line; empty when there is no ":".
Text HeaderLineName(std::string_view line);

/// The trimmed text after the first ":" of one header line; empty when there is no ":".
Text HeaderLineValue(std::string_view line);

/// The value on the first line of headerText whose first bytes equal name: TextAfter that line
/// and name + ": ". Empty when no line begins with name or the matching line lacks name + ": ".
Text HeaderValue(std::string_view headerText, std::string_view name);

/// The bytes before the first occurrence of separator; empty when it is absent.
Text TextBefore(std::string_view text, std::string_view separator);

/// The bytes after the last occurrence of separator; empty when it is absent.
Text TextAfter(std::string_view text, std::string_view separator);

/// The bytes between the first startMarker and the next endMarker after it; empty when either is
/// absent. In both markers "#引号" stands for a double quote.
Text TextBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker);

/// The cookie text of the name=value pairs set by the block's "Set-Cookie: " lines (name in
/// exact case), attributes dropped. Empty when there is none.
Text CollectResponseCookies(std::string_view responseHeaders);

/// Merges newer into older: newer pairs first, then older pairs whose names newer lacks; pairs
/// whose value is "deleted" vanish with every older pair of that name; exact repeats collapse.
/// Both arguments are trimmed (and a final ";" gets a blank); the result is also written into
/// older.
Text MergeCookies(Text& older, Text& newer);

/// The trimmed text before the first "=" of one cookie pair, or the whole trimmed pair without "=".
Text CookieName(std::string_view pair);

/// True when some pair's CookieName equals name.
bool HasCookieNamed(const std::vector<Text>& pairs, std::string_view name);

/// The text split by separator, later repeats of a piece removed, joined again by separator.
Text JoinDistinct(std::string_view text, std::string_view separator);

} // namespace http
