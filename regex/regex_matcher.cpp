// SPDX-License-Identifier: MIT
#include "regex/regex_matcher.h"

#include "regex/pcre2_handles.h"
#include "text/code_page.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace regex {
namespace {

using Unit = PCRE2_UCHAR16;
using Units = std::vector<Unit>;

/// The placeholder for a double quote in patterns, in GBK ("#引号"). Its "#" can never be the
/// second byte of a GBK character, so a byte-wise search cannot start inside one.
constexpr std::string_view QuotePlaceholder = "#\xD2\xFD\xBA\xC5";

/// Steps one search may take whatever the subject: enough for the program's patterns to back
/// off a few times across a long line, yet a nested quantifier over a short hostile text (2^n
/// steps) ends in a fraction of a second as a limit failure instead of hanging.
constexpr std::uint64_t BaseMatchLimit = 1'000'000;

/// Further steps per UTF-16 unit of the subject. A legitimate search over one long line takes
/// about one step per unit it scans or backs off over (a greedy ".*" running to the line's end
/// and back, a lazy ".*?" walking to its closing quote); ten leave room for patterns that do so
/// several times, while runaway backtracking, which grows much faster than the subject, still
/// stops.
///
/// The budget is one for the whole search, every start position and every match of a global
/// search together. The engine's own match limit starts afresh at each start position, so a
/// pattern that walks to the line's end from each of many starts ("<meta.+?charset=" over a
/// line of "<meta" without a charset) would stay under it at every start and still take time
/// quadratic in the line. The engine is therefore compiled with a callout before each pattern
/// item, and the callout spends one step of the search's budget each time the match passes an
/// item, forwards or after backing off; its own limit stays as the bound of one start.
constexpr std::uint64_t MatchStepsPerUnit = 10;

/// Heap (KiB) for the engine's backtracking frames whatever the subject.
constexpr std::uint64_t BaseHeapLimitKib = 20 * 1024;

/// Further backtracking frames per UTF-16 unit. A repeated group keeps one frame per iteration
/// it may back off into, so a list such as "1,2,3,..." over a whole line needs about one frame
/// per unit; two leave room, and the frame's own size comes from the compiled pattern. The heap
/// limit replaces a depth limit: depth counts the same frames, but a fixed depth cannot grow
/// with the subject.
constexpr std::uint64_t FramesPerUnit = 2;

/// UTF-16 units between two entries of the byte-offset index: a position is one index look-up
/// plus the lengths of at most this many units, whichever match or group is asked first.
constexpr std::size_t OffsetIndexStride = 64;

/// Room for the engine's error messages, which are short English sentences.
constexpr std::size_t ErrorMessageUnits = 256;

constexpr std::uint32_t CompileOptions = PCRE2_UTF // subjects come from GBK: whole BMP characters
    | PCRE2_ALT_BSUX // \xhh and \uhhhh as in ECMAScript patterns; \x and \u otherwise the letter
    | PCRE2_ALLOW_EMPTY_CLASS // [] matches nothing and [^] anything, as in ECMAScript
    | PCRE2_MATCH_UNSET_BACKREF // a reference to a group that has not matched matches nothing
    | PCRE2_DOLLAR_ENDONLY // without Multiline, $ is the very end only
    | PCRE2_NEVER_BACKSLASH_C // \C could split a character and break the UTF-16 walk
    | PCRE2_AUTO_CALLOUT; // a callout before each item counts the search's steps (MatchStepsPerUnit)

// PCRE2_EXTRA_ALT_BSUX is left out on purpose: it reads \u{41} as "A", while these patterns, like
// JavaScript's without the u flag, read it as "u" 41 times. Should the translation below miss an
// escape the engine does not know, it stays the escaped character, as in the dialect, instead of
// failing the whole pattern.
constexpr std::uint32_t ExtraCompileOptions = PCRE2_EXTRA_BAD_ESCAPE_IS_LITERAL;

/// With Multiline, ^ and $ stand at a line feed or a carriage return, each on its own, so that
/// ^ also matches between the halves of "\r\n" and $ before either half. PCRE2's newline
/// conventions treat "\r\n" as one break and would also stop "." at "\r", so the translation
/// writes these assertions instead.
constexpr std::u16string_view LineStartAssertion = u"(?<![^\\n\\r])";
constexpr std::u16string_view LineEndAssertion = u"(?![^\\n\\r])";

std::uint32_t ClampToUint32(std::uint64_t value)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

Units ToUnits(const text::Text& source)
{
    const text::ByteSet utf16 = text::TextToUtf16(source);
    const std::uint8_t* bytes = utf16.data();
    Units units(utf16.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<Unit>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    // TextToUtf16 ends with one zero unit; the engine takes lengths instead.
    if (!units.empty() && units.back() == 0)
        units.pop_back();
    return units;
}

text::ByteSet ToUtf16Bytes(const Unit* units, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
    }
    return text::ByteSet(std::move(bytes));
}

text::Text ToText(const Unit* units, std::size_t count)
{
    return count == 0 ? text::Text() : text::Utf16ToText(ToUtf16Bytes(units, count));
}

/// Bytes the units take in GBK. Each unit came from one GBK character (a byte that was not valid
/// GBK became one U+FFFD, which goes back as one "?"), so this is the exact byte length of the
/// part of the subject the units came from.
std::size_t GbkLength(const Unit* units, std::size_t count)
{
    return count == 0 ? 0 : text::Utf16ToMultiByte(ToUtf16Bytes(units, count), text::CodePageGbk).size();
}

bool IsAsciiLetter(Unit unit)
{
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
}

/// \d, \D, \s, \S, \w or \W: escapes that stand for a set, which cannot end a range.
bool IsClassEscape(Unit unit)
{
    return std::u16string_view(u"dDsSwW").find(static_cast<char16_t>(unit)) != std::u16string_view::npos;
}

/// Whether the pattern names a group, "(?<name>"; only then is \k a reference, as in JavaScript.
bool NamesGroups(const Units& pattern)
{
    bool inClass = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'\\')
            ++i;
        else if (inClass)
            inClass = pattern[i] != u']';
        else if (pattern[i] == u'[')
            inClass = true;
        else if (pattern[i] == u'(' && i + 3 < pattern.size() && pattern[i + 1] == u'?' && pattern[i + 2] == u'<'
            && pattern[i + 3] != u'=' && pattern[i + 3] != u'!')
            return true;
    }
    return false;
}

/// A pattern rewritten for the engine, with the position in the original of each unit.
struct TranslatedPattern {
    Units units;
    std::vector<std::size_t> sourceOffsets;

    void Append(std::u16string_view text, std::size_t sourceOffset)
    {
        for (const char16_t unit : text) {
            units.push_back(static_cast<Unit>(unit));
            sourceOffsets.push_back(sourceOffset);
        }
    }
    void Append(Unit unit, std::size_t sourceOffset)
    {
        units.push_back(unit);
        sourceOffsets.push_back(sourceOffset);
    }
    /// The offset in the original of a unit of the rewritten pattern, or of its end.
    std::size_t SourceOffset(std::size_t offset, std::size_t sourceLength) const
    {
        return offset < sourceOffsets.size() ? sourceOffsets[offset] : sourceLength;
    }
};

/// Rewrites a pattern of the VBScript / JavaScript dialect into PCRE2 syntax of the same meaning
/// where the two read the same text differently:
///  - an escaped letter that the dialect does not know (\e, \h, \A, \Q, \R, \p, ...) is that
///    letter, where PCRE2 knows many more escapes;
///  - \v is the vertical tab alone, not PCRE2's class of vertical spaces;
///  - in a class, a "-" next to \d, \s, \w or their negations is a literal hyphen (as in
///    [\w-.]), where PCRE2 reports an invalid range, and "[" is literal, never a POSIX class;
///  - with multiline, ^ and $ become the line assertions above.
TranslatedPattern TranslatePattern(const Units& pattern, bool multiline)
{
    const bool namesGroups = NamesGroups(pattern);
    TranslatedPattern out;
    out.units.reserve(pattern.size() + 16);
    out.sourceOffsets.reserve(pattern.size() + 16);
    bool inClass = false;
    bool afterClassEscape = false; // the last thing in the class was \d, \w, ...
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const Unit unit = pattern[i];
        const bool classEscapeBefore = afterClassEscape;
        afterClassEscape = false;
        if (unit == u'\\' && i + 1 < pattern.size()) {
            const Unit escaped = pattern[i + 1];
            const Unit after = i + 2 < pattern.size() ? pattern[i + 2] : 0;
            if (escaped == u'v') {
                out.Append(u"\\x0b", i);
            } else if (escaped == u'c') {
                if (IsAsciiLetter(after)) {
                    out.Append(u"\\c", i);
                    out.Append(after, i + 2);
                    ++i;
                } else if (inClass && ((after >= u'0' && after <= u'9') || after == u'_')) {
                    // In a class, \c also takes a digit or "_": the control character of its low bits.
                    constexpr std::u16string_view Hex = u"0123456789abcdef";
                    const unsigned code = after % 32;
                    out.Append(u"\\x", i);
                    out.Append(static_cast<Unit>(Hex[code / 16]), i);
                    out.Append(static_cast<Unit>(Hex[code % 16]), i);
                    ++i;
                } else {
                    // A backslash of its own; the "c" is read next as itself.
                    out.Append(u"\\\\", i);
                    continue;
                }
            } else if (IsAsciiLetter(escaped)) {
                const std::u16string_view known = inClass ? u"bdDsSwWfnrtxu" : u"bBdDsSwWfnrtxu";
                if (known.find(static_cast<char16_t>(escaped)) != std::u16string_view::npos
                    || (escaped == u'k' && namesGroups && !inClass)) {
                    out.Append(u'\\', i);
                    out.Append(escaped, i + 1);
                    afterClassEscape = inClass && IsClassEscape(escaped);
                } else {
                    out.Append(escaped, i + 1);
                }
            } else if (inClass && (escaped == u'8' || escaped == u'9')) {
                out.Append(escaped, i + 1);
            } else {
                out.Append(u'\\', i);
                out.Append(escaped, i + 1);
            }
            ++i;
            continue;
        }
        if (inClass) {
            if (unit == u']') {
                inClass = false;
                out.Append(unit, i);
            } else if (unit == u'[') {
                out.Append(u"\\[", i);
            } else if (unit == u'-'
                && (classEscapeBefore
                    || (i + 2 < pattern.size() && pattern[i + 1] == u'\\' && IsClassEscape(pattern[i + 2])))) {
                out.Append(u"\\-", i);
            } else {
                out.Append(unit, i);
            }
            continue;
        }
        if (unit == u'[') {
            inClass = true;
            out.Append(unit, i);
            // A leading "^" negates; it is no line assertion.
            if (i + 1 < pattern.size() && pattern[i + 1] == u'^') {
                ++i;
                out.Append(pattern[i], i);
            }
        } else if (multiline && unit == u'^') {
            out.Append(LineStartAssertion, i);
        } else if (multiline && unit == u'$') {
            out.Append(LineEndAssertion, i);
        } else {
            out.Append(unit, i);
        }
    }
    return out;
}

text::Text ReplacePlaceholder(std::string_view pattern)
{
    text::Text result;
    result.reserve(pattern.size());
    std::size_t from = 0;
    for (std::size_t at; (at = pattern.find(QuotePlaceholder, from)) != std::string_view::npos;
         from = at + QuotePlaceholder.size()) {
        result.append(pattern.substr(from, at - from));
        result.push_back('"');
    }
    result.append(pattern.substr(from));
    return result;
}

std::string EngineMessage(int code)
{
    std::array<PCRE2_UCHAR, ErrorMessageUnits> buffer {};
    const int length = pcre2_get_error_message(code, buffer.data(), buffer.size());
    std::string message;
    for (int i = 0; i < length; ++i)
        message.push_back(buffer[i] < 0x80 ? static_cast<char>(buffer[i]) : '?');
    return message;
}

/// One matched stretch of the subject in UTF-16 units; unset for a group that took part in no match.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    bool set = false;
};

} // namespace

struct RegexMatcher::State {
    bool succeeded = false; // the pattern compiled and the search ran to its end
    text::Text pattern;
    text::Text subject; // GBK, up to its first zero byte
    Units subjectUnits;
    std::uint32_t groupCount = 0;
    std::vector<Span> spans; // per match: the whole match, then its groups
    SearchError error;

    std::size_t MatchCount() const { return spans.size() / (groupCount + 1); }

    /// The span of group groupIndex (0 for the whole match) of match matchIndex, both as the
    /// caller gave them (match 1-based); null when there is no such match or group.
    const Span* Find(std::int32_t matchIndex, std::int32_t groupIndex) const
    {
        if (matchIndex < 1 || static_cast<std::size_t>(matchIndex) > MatchCount() || groupIndex < 0
            || static_cast<std::uint32_t>(groupIndex) > groupCount)
            return nullptr;
        return &spans[(static_cast<std::size_t>(matchIndex) - 1) * (groupCount + 1)
            + static_cast<std::size_t>(groupIndex)];
    }

    text::Text SpanText(const Span& span) const
    {
        return span.set ? ToText(subjectUnits.data() + span.start, span.end - span.start) : text::Text();
    }

    /// The 0-based byte offset in the GBK subject of the unit at unitIndex.
    std::size_t ByteOffset(std::size_t unitIndex) const
    {
        // Built on the first question only, as most searches are never asked for a position;
        // copies on other threads share the state, hence the once flag.
        std::call_once(offsetIndexBuilt, [this] { BuildOffsetIndex(); });
        const std::size_t entry = unitIndex / OffsetIndexStride;
        std::size_t bytes = offsetIndex[entry];
        for (std::size_t at = entry * OffsetIndexStride; at < unitIndex; ++at)
            bytes += unitBytes[subjectUnits[at]];
        return bytes;
    }

private:
    void BuildOffsetIndex() const
    {
        // GBK conversion is stateless and each unit came from one GBK character, so the length
        // of a stretch is the sum of its units' lengths; each distinct unit is converted once.
        unitBytes.assign(std::size_t { 1 } << 16, UnknownLength);
        std::size_t bytes = 0;
        offsetIndex.reserve(subjectUnits.size() / OffsetIndexStride + 1);
        for (std::size_t at = 0; at < subjectUnits.size(); ++at) {
            if (at % OffsetIndexStride == 0)
                offsetIndex.push_back(bytes);
            std::uint8_t& length = unitBytes[subjectUnits[at]];
            if (length == UnknownLength)
                length = static_cast<std::uint8_t>(GbkLength(&subjectUnits[at], 1));
            bytes += length;
        }
        if (subjectUnits.size() % OffsetIndexStride == 0)
            offsetIndex.push_back(bytes);
    }

    static constexpr std::uint8_t UnknownLength = 0xFF;
    mutable std::once_flag offsetIndexBuilt;
    // offsetIndex[k]: bytes the first k * OffsetIndexStride units take in GBK.
    mutable std::vector<std::size_t> offsetIndex;
    // unitBytes[u]: bytes the unit value u takes in GBK, for the values the subject holds.
    mutable std::vector<std::uint8_t> unitBytes;
};

struct RegexMatcher::CompiledPattern {
    text::Text pattern;
    std::uint32_t options = 0;
    bool multiline = false;
    Pcre2Code code;
    std::uint32_t captureCount = 0;
};

namespace {

/// Spends one step of the search's budget (callout data: the steps left); once none is left the
/// engine stops with the match limit's error, which the search reports as LimitExceeded.
int SpendStep(pcre2_callout_block*, void* stepsLeft)
{
    std::uint64_t& left = *static_cast<std::uint64_t*>(stepsLeft);
    if (left == 0)
        return PCRE2_ERROR_MATCHLIMIT;
    --left;
    return 0;
}

/// Runs the compiled pattern over the subject, recording matches in the ECMAScript way:
/// with global, each search starts where the last match ended, and one unit further after an
/// empty match so the walk always moves on. When the engine fails part way (a limit), the
/// matches found before stay in spans and the failure goes to error.
bool CollectMatches(const pcre2_code* code, bool global, const Units& units, std::uint32_t groupCount,
    std::vector<Span>& spans, SearchError& error)
{
    const Pcre2MatchData matchData(pcre2_match_data_create_from_pattern(code, nullptr));
    const Pcre2MatchContext context(pcre2_match_context_create(nullptr));
    if (!matchData || !context) {
        error = { SearchFailure::EngineError, PCRE2_ERROR_NOMEMORY, 0, EngineMessage(PCRE2_ERROR_NOMEMORY) };
        return false;
    }
    std::size_t frameBytes = 0;
    pcre2_pattern_info(code, PCRE2_INFO_FRAMESIZE, &frameBytes);
    const std::uint64_t length64 = units.size();
    std::uint64_t stepsLeft = BaseMatchLimit + MatchStepsPerUnit * length64;
    pcre2_set_callout(context.get(), SpendStep, &stepsLeft);
    pcre2_set_match_limit(context.get(), ClampToUint32(BaseMatchLimit + MatchStepsPerUnit * length64));
    pcre2_set_heap_limit(context.get(), ClampToUint32(BaseHeapLimitKib + FramesPerUnit * frameBytes * length64 / 1024));
    // Memory is bounded by the heap limit above; a depth limit of the build's choosing must not
    // stop a search that fits in it.
    pcre2_set_depth_limit(context.get(), std::numeric_limits<std::uint32_t>::max());

    static constexpr Unit NoUnits[1] = { 0 };
    const Unit* subject = units.empty() ? NoUnits : units.data();
    const std::size_t length = units.size();
    std::uint32_t matchOptions = 0;
    std::size_t offset = 0;
    while (offset <= length) {
        const int rc = pcre2_match(code, subject, length, offset, matchOptions, matchData.get(), context.get());
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        if (rc < 0) {
            const bool limit
                = rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT;
            error = { limit ? SearchFailure::LimitExceeded : SearchFailure::EngineError, rc, 0, EngineMessage(rc) };
            return false;
        }
        // The subject came from a conversion and was checked on the first call.
        matchOptions = PCRE2_NO_UTF_CHECK;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData.get());
        const std::uint32_t pairs = pcre2_get_ovector_count(matchData.get());
        for (std::uint32_t group = 0; group <= groupCount; ++group) {
            Span span;
            if (group < pairs && ovector[2 * group] != PCRE2_UNSET) {
                span.end = ovector[2 * group + 1];
                // \K can put a start behind its end; the stretch is then empty.
                span.start = std::min(ovector[2 * group], span.end);
                span.set = true;
            }
            spans.push_back(span);
        }
        if (!global)
            break;
        const std::size_t end = ovector[1];
        if (end > ovector[0]) {
            offset = end;
            continue;
        }
        offset = end + 1;
        // Never stop between the halves of a surrogate pair.
        if (offset < length && units[offset] >= 0xDC00 && units[offset] <= 0xDFFF && units[offset - 1] >= 0xD800
            && units[offset - 1] <= 0xDBFF)
            ++offset;
    }
    return true;
}

} // namespace

RegexMatcher::RegexMatcher() = default;
RegexMatcher::~RegexMatcher() = default;
RegexMatcher::RegexMatcher(RegexMatcher&& other) noexcept = default;
RegexMatcher& RegexMatcher::operator=(RegexMatcher&& other) noexcept = default;

RegexMatcher RegexMatcher::Copy() const
{
    RegexMatcher copy;
    copy.state_ = state_;
    copy.compiled_ = compiled_;
    return copy;
}

bool RegexMatcher::Search(const text::Text& pattern, const text::Text& subject, const SearchOptions& options)
{
    try {
        return SearchUnguarded(pattern, subject, options);
    } catch (const std::bad_alloc&) {
        // A match list too large for memory: the search failed, and no partial list is kept.
        state_.reset();
        try {
            auto state = std::make_shared<State>();
            state->error = { SearchFailure::EngineError, PCRE2_ERROR_NOMEMORY, 0, {} };
            state_ = std::move(state);
        } catch (const std::bad_alloc&) {
            // Still no memory: the matcher answers as before any search.
        }
        return false;
    }
}

bool RegexMatcher::SearchUnguarded(const text::Text& pattern, const text::Text& subject, const SearchOptions& options)
{
    state_.reset();
    auto state = std::make_shared<State>();
    state->pattern = text::MakeText(pattern);
    if (options.quotePlaceholder)
        state->pattern = ReplacePlaceholder(state->pattern);
    state->subject = text::MakeText(subject);
    state->subjectUnits = ToUnits(state->subject);
    state_ = state;

    std::uint32_t compileOptions = CompileOptions;
    if (!options.caseSensitive)
        compileOptions |= PCRE2_CASELESS;
    // Not an engine option: the translation of ^ and $ depends on it, so it keys the compiled pattern.
    const bool multiline = options.multiline;
    if (!compiled_ || compiled_->pattern != state->pattern || compiled_->options != compileOptions
        || compiled_->multiline != multiline) {
        compiled_.reset();
        const Units patternUnits = ToUnits(state->pattern);
        const TranslatedPattern translated = TranslatePattern(patternUnits, multiline);
        static constexpr Unit EmptyPattern[1] = { 0 };
        const Pcre2CompileContext compileContext(pcre2_compile_context_create(nullptr));
        if (!compileContext) {
            state->error = { SearchFailure::EngineError, PCRE2_ERROR_NOMEMORY, 0, EngineMessage(PCRE2_ERROR_NOMEMORY) };
            return false;
        }
        // "." stops at a line feed only; Multiline's ^ and $ are written out by the translation.
        pcre2_set_newline(compileContext.get(), PCRE2_NEWLINE_LF);
        pcre2_set_compile_extra_options(compileContext.get(), ExtraCompileOptions);
        int errorCode = 0;
        PCRE2_SIZE errorOffset = 0;
        Pcre2Code code(pcre2_compile(translated.units.empty() ? EmptyPattern : translated.units.data(),
            translated.units.size(), compileOptions, &errorCode, &errorOffset, compileContext.get()));
        if (!code) {
            state->error = { SearchFailure::InvalidPattern, errorCode,
                translated.SourceOffset(errorOffset, patternUnits.size()), EngineMessage(errorCode) };
            return false;
        }
        auto compiled = std::make_shared<CompiledPattern>();
        compiled->pattern = state->pattern;
        compiled->options = compileOptions;
        compiled->multiline = multiline;
        pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &compiled->captureCount);
        compiled->code = std::move(code);
        compiled_ = std::move(compiled);
    }
    const CompiledPattern& compiled = *compiled_;
    state->groupCount = compiled.captureCount;

    // A search stopped part way keeps the matches it found: they are real matches, and a caller
    // after the first one (the usual case) still gets it. The false result and LastError tell
    // that the list may lack later matches.
    if (!CollectMatches(
            compiled.code.get(), options.global, state->subjectUnits, state->groupCount, state->spans, state->error))
        return false;
    state->succeeded = true;
    state->error = { SearchFailure::None, 0, 0, {} };
    return true;
}

text::Text RegexMatcher::GetPattern() const
{
    return state_ ? state_->pattern : text::Text();
}

text::Text RegexMatcher::ReplaceMatches(const text::Text& replacement) const
{
    if (!state_ || !state_->succeeded)
        return {};
    const State& state = *state_;
    const Units& subject = state.subjectUnits;
    const Units with = ToUnits(replacement);
    Units result;
    result.reserve(subject.size());
    std::size_t copied = 0;
    for (std::size_t m = 0; m < state.MatchCount(); ++m) {
        const Span* groups = &state.spans[m * (state.groupCount + 1)];
        const Span& match = groups[0];
        result.insert(result.end(), subject.begin() + static_cast<std::ptrdiff_t>(copied),
            subject.begin() + static_cast<std::ptrdiff_t>(match.start));
        const auto appendSpan = [&](std::size_t from, std::size_t to) {
            result.insert(result.end(), subject.begin() + static_cast<std::ptrdiff_t>(from),
                subject.begin() + static_cast<std::ptrdiff_t>(to));
        };
        const auto isDigit = [](Unit unit) { return unit >= u'0' && unit <= u'9'; };
        for (std::size_t i = 0; i < with.size(); ++i) {
            if (with[i] != u'$' || i + 1 == with.size()) {
                result.push_back(with[i]);
                continue;
            }
            const Unit next = with[i + 1];
            if (next == u'$') {
                result.push_back(u'$');
                ++i;
            } else if (next == u'&') {
                appendSpan(match.start, match.end);
                ++i;
            } else if (next == u'`') {
                appendSpan(0, match.start);
                ++i;
            } else if (next == u'\'') {
                appendSpan(match.end, subject.size());
                ++i;
            } else if (isDigit(next)) {
                // Two digits name a group when that group exists, as in $10 with ten groups;
                // otherwise one digit does, and $0 or a group beyond the pattern's stays as written.
                std::uint32_t group = next - u'0';
                std::size_t used = 1;
                if (i + 2 < with.size() && isDigit(with[i + 2])) {
                    const std::uint32_t twoDigits = group * 10 + (with[i + 2] - u'0');
                    if (twoDigits >= 1 && twoDigits <= state.groupCount) {
                        group = twoDigits;
                        used = 2;
                    }
                }
                if (group < 1 || group > state.groupCount) {
                    result.push_back(u'$');
                    continue;
                }
                if (groups[group].set)
                    appendSpan(groups[group].start, groups[group].end);
                i += used;
            } else {
                result.push_back(u'$');
            }
        }
        copied = match.end;
    }
    result.insert(result.end(), subject.begin() + static_cast<std::ptrdiff_t>(copied), subject.end());
    return ToText(result.data(), result.size());
}

std::int32_t RegexMatcher::GetMatchCount() const
{
    if (!state_)
        return 0;
    return static_cast<std::int32_t>(
        std::min<std::size_t>(state_->MatchCount(), std::numeric_limits<std::int32_t>::max()));
}

text::Text RegexMatcher::GetMatchText(std::int32_t matchIndex, std::int32_t* position) const
{
    return SpanText(matchIndex, 0, position);
}

text::Text RegexMatcher::GetSubMatchText(std::int32_t matchIndex, std::int32_t groupIndex, std::int32_t* position) const
{
    // Groups count from 1; the whole match is no group.
    return SpanText(matchIndex, groupIndex < 1 ? -1 : groupIndex, position);
}

text::Text RegexMatcher::SpanText(std::int32_t matchIndex, std::int32_t groupIndex, std::int32_t* position) const
{
    const Span* span = state_ ? state_->Find(matchIndex, groupIndex) : nullptr;
    if (span == nullptr) {
        if (position != nullptr)
            *position = NoMatchPosition();
        return {};
    }
    if (position != nullptr)
        *position = ByteOffset(span->set ? span->start : state_->Find(matchIndex, 0)->start);
    return state_->SpanText(*span);
}

std::int32_t RegexMatcher::GetSubMatchCount() const
{
    return state_ && state_->MatchCount() > 0 ? static_cast<std::int32_t>(state_->groupCount) : 0;
}

const SearchError& RegexMatcher::LastError() const
{
    static const SearchError noSearch;
    return state_ ? state_->error : noSearch;
}

std::int32_t RegexMatcher::ByteOffset(std::size_t unitIndex) const
{
    return static_cast<std::int32_t>(
        std::min<std::size_t>(state_->ByteOffset(unitIndex), std::numeric_limits<std::int32_t>::max()));
}

std::int32_t RegexMatcher::NoMatchPosition() const
{
    // Looking for the empty text finds it at the start of any non-empty subject.
    return state_ && !state_->subject.empty() ? 0 : -2;
}

} // namespace regex
