// SPDX-License-Identifier: MIT
#include "http/header_text.h"

namespace http {
namespace {

// GBK double-byte characters start with a byte from 0x81 to 0xFE; their second byte may be an
// ASCII letter, which must neither start a match nor be folded.
bool IsLeadByte(char byte)
{
    // The cast to unsigned char keeps bytes 0x80 and above from comparing as negative values when
    // a plain char is signed.
    const auto value = static_cast<unsigned char>(byte);
    return value >= 0x81 && value <= 0xFE;
}

std::size_t CharacterLength(std::string_view text, std::size_t at)
{
    // A lead byte in the last position has no second byte, so it counts as a one-byte character
    // and never reads past the end.
    return IsLeadByte(text[at]) && at + 1 < text.size() ? 2 : 1;
}

char FoldAscii(char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// Compares what with text at a character boundary; ASCII letters of single-byte characters fold
// when ignoreCase, the bytes of double-byte characters always compare exactly.
bool MatchesAt(std::string_view text, std::size_t at, std::string_view what, bool ignoreCase)
{
    // Callers pass at no greater than text.size(), so this subtraction cannot wrap; a what longer
    // than the rest of the text fails here before any byte is read.
    if (text.size() - at < what.size())
        return false;
    std::size_t i = 0;
    while (i < what.size()) {
        // The step length comes from text, not what. If what ends after only the first byte of a
        // double-byte character in text, the check of i + 1 rejects the match.
        const std::size_t length = CharacterLength(text, at + i);
        if (length == 2) {
            if (i + 1 >= what.size() || text[at + i] != what[i] || text[at + i + 1] != what[i + 1])
                return false;
        } else {
            const char a = text[at + i];
            const char b = what[i];
            // A double-byte pair is compared in the branch above, so folding here never touches
            // the ASCII-looking second byte of a GBK character.
            if (a != b && !(ignoreCase && FoldAscii(a) == FoldAscii(b)))
                return false;
        }
        i += length;
    }
    return true;
}

// The full-width space, GBK A1 A1.
constexpr std::string_view FullWidthBlank = "\xA1\xA1";

// "#引号" in GBK: callers write it in a marker where they mean a double quote.
constexpr std::string_view QuoteStandIn = "#\xD2\xFD\xBA\xC5";

constexpr std::string_view SetCookieName = "Set-Cookie";
constexpr std::string_view SetCookieMarker = "Set-Cookie:";
constexpr std::string_view CookieSeparator = "; ";
constexpr std::string_view DeletedSuffix = "=deleted";
constexpr std::string_view LineBreak = "\r\n";

} // namespace

std::size_t FindText(std::string_view text, std::string_view what, std::size_t from, bool ignoreCase)
{
    // Without this an empty what would be found at the end for any from, and a caller that
    // steps from + 1 past each match (TextAfter) would never reach NotFound.
    if (from > text.size())
        return NotFound;
    // Walking from 0 by whole characters rounds from up to the next boundary. For example, from =
    // 5 inside a pair at 4..5 starts the search at 6.
    std::size_t at = 0;
    while (at < from && at < text.size())
        at += CharacterLength(text, at);
    // The position at == text.size() is tried only so that an empty what matches there; MatchesAt
    // rejects any longer what at that point.
    while (at <= text.size()) {
        if (MatchesAt(text, at, what, ignoreCase))
            return at;
        if (at == text.size())
            break;
        at += CharacterLength(text, at);
    }
    return NotFound;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return MatchesAt(text, 0, prefix, true);
}

bool ContainsText(std::string_view text, std::string_view what, bool ignoreCase)
{
    return FindText(text, what, 0, ignoreCase) != NotFound;
}

Text RemoveAll(std::string_view text, std::string_view what, bool ignoreCase)
{
    if (what.empty())
        return Text(text);
    Text result;
    std::size_t from = 0;
    // Each search resumes after the previous match. For example, removing "aa" from "aaa" leaves
    // "a", because overlapping matches are not found again.
    for (std::size_t at = FindText(text, what, 0, ignoreCase); at != NotFound;
         at = FindText(text, what, from, ignoreCase)) {
        result.append(text.substr(from, at - from));
        from = at + what.size();
    }
    result.append(text.substr(from));
    return result;
}

Text ReplaceAll(std::string_view text, std::string_view what, std::string_view with)
{
    if (what.empty())
        return Text(text);
    Text result;
    std::size_t from = 0;
    // The search runs in the source text, never in result, so a with that contains what is not
    // replaced a second time; the match is exact case.
    for (std::size_t at = FindText(text, what); at != NotFound; at = FindText(text, what, from)) {
        result.append(text.substr(from, at - from));
        result.append(with);
        from = at + what.size();
    }
    result.append(text.substr(from));
    return result;
}

std::vector<Text> SplitText(std::string_view text, std::string_view separator)
{
    std::vector<Text> pieces;
    if (text.empty())
        return pieces;
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::size_t from = 0;
    // With separator "; ", the text "a; ; b; " gives "a", "", "b". The empty piece in the middle
    // is kept, and the one after the last separator is dropped below.
    for (std::size_t at = FindText(text, separator); at != NotFound; at = FindText(text, separator, from)) {
        pieces.emplace_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    if (from < text.size())
        pieces.emplace_back(text.substr(from));
    return pieces;
}

Text JoinText(const std::vector<Text>& pieces, std::string_view separator)
{
    Text result;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            result.append(separator);
        result.append(pieces[i]);
    }
    return result;
}

Text TrimBlanks(std::string_view text)
{
    std::size_t begin = 0;
    // A blank found here always begins on a character boundary, because each step is one
    // single-byte space or one whole full-width blank.
    while (begin < text.size()) {
        if (text[begin] == ' ')
            begin += 1;
        else if (text.substr(begin, FullWidthBlank.size()) == FullWidthBlank)
            begin += FullWidthBlank.size();
        else
            break;
    }
    // Walk forward so that a full-width blank is only recognised on a character boundary.
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        const std::size_t length = CharacterLength(text, at);
        const std::string_view character = text.substr(at, length);
        // end moves past each character that is not a blank, so it stops just after the last one;
        // text made only of blanks gives an empty result.
        if (character != " " && character != FullWidthBlank)
            end = at + length;
        at += length;
    }
    return Text(text.substr(begin, end - begin));
}

Text CapitaliseWord(std::string_view text)
{
    Text result(text);
    if (!result.empty() && result[0] >= 'a' && result[0] <= 'z')
        result[0] = static_cast<char>(result[0] - 'a' + 'A');
    return result;
}

Text NormaliseHeaderNames(std::string_view headerText)
{
    Text result;
    // Empty lines and a trailing "\r\n" produce pieces without ":", and those are skipped like any
    // other line without a colon.
    for (const Text& line : SplitText(headerText, LineBreak)) {
        const std::size_t colon = FindText(line, ":");
        if (colon == NotFound)
            continue;
        // Upper-casing a letter at the start of each "-"-separated piece of the name is what
        // capitalising every piece and joining them again amounts to; the length stays, so the
        // rest of the line follows unchanged.
        Text name = line.substr(0, colon);
        for (std::size_t i = 0; i < name.size(); ++i) {
            if ((i == 0 || name[i - 1] == '-') && name[i] >= 'a' && name[i] <= 'z')
                name[i] = static_cast<char>(name[i] - 'a' + 'A');
        }
        result.append(name);
        result.append(std::string_view(line).substr(colon));
        result.append(LineBreak);
    }
    // Each kept line gets "\r\n" after it, so the last one is cut off here; an empty result has
    // nothing to cut.
    if (!result.empty())
        result.resize(result.size() - LineBreak.size());
    return result;
}

Text HeaderLineName(std::string_view line)
{
    const std::size_t colon = FindText(line, ":");
    return colon == NotFound ? Text() : TrimBlanks(line.substr(0, colon));
}

Text HeaderLineValue(std::string_view line)
{
    const std::size_t colon = FindText(line, ":");
    return colon == NotFound ? Text() : TrimBlanks(line.substr(colon + 1));
}

Text HeaderValue(std::string_view headerText, std::string_view name)
{
    for (const Text& line : SplitText(headerText, LineBreak)) {
        // The prefix match is exact-case, and the value comes from the last ": " on that line,
        // found by TextAfter.
        if (std::string_view(line).starts_with(name))
            return TextAfter(line, Text(name) + ": ");
    }
    return {};
}

Text TextBefore(std::string_view text, std::string_view separator)
{
    const std::size_t at = FindText(text, separator);
    return at == NotFound ? Text() : Text(text.substr(0, at));
}

Text TextAfter(std::string_view text, std::string_view separator)
{
    std::size_t last = NotFound;
    // Restarting at at + 1 is safe inside a double-byte character, because FindText rounds that
    // offset up to the next boundary.
    for (std::size_t at = FindText(text, separator); at != NotFound; at = FindText(text, separator, at + 1))
        last = at;
    return last == NotFound ? Text() : Text(text.substr(last + separator.size()));
}

Text TextBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker)
{
    // The markers are rewritten before searching, so a caller can pass a quote in either form.
    const Text start = ReplaceAll(startMarker, QuoteStandIn, "\"");
    const Text end = ReplaceAll(endMarker, QuoteStandIn, "\"");
    const std::size_t startAt = FindText(text, start);
    if (startAt == NotFound)
        return {};
    const std::size_t from = startAt + start.size();
    // The end marker is searched only after the start marker, so the two can never overlap; a ";"
    // before "Set-Cookie:" is never taken as the end.
    const std::size_t endAt = FindText(text, end, from);
    if (endAt == NotFound)
        return {};
    return Text(text.substr(from, endAt - from));
}

Text CollectResponseCookies(std::string_view responseHeaders)
{
    Text result;
    for (const Text& line : SplitText(responseHeaders, LineBreak)) {
        // Only lines whose text before ": " is exactly "Set-Cookie" pass; "set-cookie: a=1" is
        // skipped.
        if (TextBefore(line, ": ") != SetCookieName)
            continue;
        // "Set-Cookie: sid=1; Path=/" gives "sid=1". A line without ";" has the marker removed in
        // any letter case and is then trimmed.
        const Text pair = ContainsText(line, ";") ? TrimBlanks(TextBetween(line, SetCookieMarker, ";"))
                                                  : TrimBlanks(RemoveAll(line, SetCookieMarker, true));
        result.append(pair);
        result.append(CookieSeparator);
    }
    if (!result.empty())
        result.resize(result.size() - CookieSeparator.size());
    return result;
}

Text CookieName(std::string_view pair)
{
    const std::size_t equals = FindText(pair, "=");
    // " a = 1" gives "a", and a pair without "=" is its own name.
    return TrimBlanks(equals == NotFound ? pair : pair.substr(0, equals));
}

bool HasCookieNamed(const std::vector<Text>& pairs, std::string_view name)
{
    for (const Text& pair : pairs) {
        if (CookieName(pair) == name)
            return true;
    }
    return false;
}

Text JoinDistinct(std::string_view text, std::string_view separator)
{
    std::vector<Text> kept;
    for (Text& piece : SplitText(text, separator)) {
        bool seen = false;
        // Only the first of several equal pieces is kept, so the first appearance of each piece
        // decides the order.
        for (const Text& earlier : kept)
            seen = seen || earlier == piece;
        if (!seen)
            kept.push_back(std::move(piece));
    }
    return JoinText(kept, separator);
}

Text MergeCookies(Text& older, Text& newer)
{
    // A cookie text that ends in ";" gets its blank so that splitting by "; " drops the end.
    const auto tidy = [](Text& cookieText) {
        cookieText = TrimBlanks(cookieText);
        // "a=1;" becomes "a=1; ", so splitting by "; " gives "a=1" plus an empty last piece, which
        // SplitText drops.
        if (!cookieText.empty() && cookieText.back() == ';')
            cookieText.push_back(' ');
    };
    tidy(older);
    tidy(newer);
    std::vector<Text> list = SplitText(newer, CookieSeparator);
    for (Text& pair : SplitText(older, CookieSeparator)) {
        // An older pair is added only when newer has no pair of that name, so a newer value wins.
        // A newer "x=deleted" also stops the older x from being added.
        if (!HasCookieNamed(list, CookieName(pair)))
            list.push_back(std::move(pair));
    }
    Text accumulator;
    for (const Text& pair : list) {
        // For example, older "a=1; b=2" and newer "b=deleted; c=3" make the list "b=deleted",
        // "c=3", "a=1", which becomes "c=3; a=1".
        const bool deleted = pair.size() >= DeletedSuffix.size()
            && std::string_view(pair).substr(pair.size() - DeletedSuffix.size()) == DeletedSuffix;
        if (deleted)
            continue;
        accumulator.append(pair);
        accumulator.append(CookieSeparator);
    }
    if (!accumulator.empty())
        accumulator.resize(accumulator.size() - CookieSeparator.size());
    // Writing into older passes the merge back through the caller's reference as well as the
    // return value.
    older = JoinDistinct(accumulator, CookieSeparator);
    return older;
}

} // namespace http
