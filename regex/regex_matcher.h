// SPDX-License-Identifier: MIT
#pragma once

#include "text/byte_set.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace regex {

/// How one Search reads its pattern. The defaults are the ones every caller of the program uses.
struct SearchOptions {
    bool caseSensitive = false; ///< false: letters match in either case
    bool multiline = true; ///< true: ^ and $ also match at line feeds
    bool global = true; ///< true: all non-overlapping matches, else the first only
    bool quotePlaceholder = false; ///< true: every "#引号" in the pattern stands for a double quote
};

/// Why the last Search gave false (or None when it did not).
enum class SearchFailure {
    None,
    NoSearch, ///< no Search has run yet
    InvalidPattern, ///< the pattern did not compile
    LimitExceeded, ///< the engine hit its backtracking or heap limit; matches found before it are kept
    EngineError, ///< any other engine failure (out of memory, for instance)
};

/// The cause kept one level below the public false.
struct SearchError {
    SearchFailure failure = SearchFailure::NoSearch;
    int engineCode = 0; ///< the PCRE2 error code, 0 when there is none
    std::size_t patternOffset = 0; ///< for InvalidPattern: UTF-16 offset in the pattern where compiling stopped
    std::string message; ///< the engine's message (ASCII), empty when there is none
};

/// Runs one regular expression over one GBK subject text and keeps the matches for later
/// questions. Pattern, subject and replacement are converted to UTF-16 for matching, so "." and
/// quantifiers count characters, a Chinese character being one; texts handed back are GBK and
/// positions are 0-based byte offsets in the GBK subject.
///
/// Dialect: the VBScript / JavaScript style the program's patterns are written in, on PCRE2:
/// "." stops at a line feed only, as in VBScript; with multiline, ^ and $ also stand at every
/// line feed and carriage return; \w is ASCII; \xhh and \uhhhh escapes, \v the vertical tab;
/// an escaped letter with no meaning of its own is that letter (\e is "e", \p{L} is "p{L}");
/// a "-" next to \w and the like in a class is literal; [] and [^]; a reference to an unset
/// group matches nothing. A matcher is used by one thread at a time; copies made by Copy
/// share the compiled pattern and the matches, which no operation changes after Search.
class RegexMatcher {
public:
    /// An empty matcher: no pattern, no subject, no matches.
    RegexMatcher();
    ~RegexMatcher();
    RegexMatcher(RegexMatcher&& other) noexcept;
    RegexMatcher& operator=(RegexMatcher&& other) noexcept;
    RegexMatcher(const RegexMatcher&) = delete;
    RegexMatcher& operator=(const RegexMatcher&) = delete;

    /// A second matcher that answers every question as this one does (shares the pattern and the
    /// matches, holds its own copy of the subject).
    RegexMatcher Copy() const;

    /// Replaces everything the matcher held with a search of pattern over subject (both GBK
    /// texts, each read up to its first zero byte). Returns true when the pattern was valid and
    /// the search ran to the subject's end, whether or not anything matched; false for an invalid
    /// pattern (no matches) or when the engine stopped part way, at its limits for runaway
    /// backtracking or for want of memory (LastError says which). The limits grow with the
    /// subject, so only a search that backtracks far more than the subject's length hits them;
    /// the matches found before that point stay readable (GetMatchCount counts them), while
    /// ReplaceMatches gives an empty text, as a text with only some matches replaced would pass
    /// for a finished one. Never throws.
    bool Search(const text::Text& pattern, const text::Text& subject, const SearchOptions& options = {});

    /// The pattern of the last Search (after the placeholder was replaced), even when it did not
    /// compile; empty before the first Search.
    text::Text GetPattern() const;

    /// The subject of the last successful Search with its matches (every one when the search was
    /// global, else the first) replaced by replacement, in which $1..$99 stand for groups
    /// (unset groups as nothing), $& for the match, $` and $' for the text before and after it,
    /// and $$ for one dollar sign. Empty before any Search and after a failed one.
    text::Text ReplaceMatches(const text::Text& replacement) const;

    /// Number of matches of the last Search; 0 before any Search and after an invalid pattern.
    std::int32_t GetMatchCount() const;

    /// Text of match matchIndex (1-based); empty when there is no such match. When position is
    /// not null it receives the match's 0-based byte offset in the subject; with no such match
    /// it receives 0, or -2 when the subject is empty.
    text::Text GetMatchText(std::int32_t matchIndex, std::int32_t* position = nullptr) const;

    /// Text of group groupIndex (1-based) of match matchIndex (1-based); empty when there is no
    /// such match or group (0 is none: the whole match is no group), or when the group took part
    /// in no match. position as for
    /// GetMatchText, with the group's own offset; a group that took part in no match reports the
    /// offset of its match.
    text::Text GetSubMatchText(
        std::int32_t matchIndex, std::int32_t groupIndex, std::int32_t* position = nullptr) const;

    /// Number of capturing groups, as the first match reports them; 0 when there is no match.
    std::int32_t GetSubMatchCount() const;

    /// Why the last Search failed; failure None after one that succeeded.
    const SearchError& LastError() const;

private:
    struct State;
    struct CompiledPattern;

    bool SearchUnguarded(const text::Text& pattern, const text::Text& subject, const SearchOptions& options);
    /// Text and position of group groupIndex of match matchIndex, 0 being the whole match.
    text::Text SpanText(std::int32_t matchIndex, std::int32_t groupIndex, std::int32_t* position) const;
    std::int32_t ByteOffset(std::size_t unitIndex) const;
    std::int32_t NoMatchPosition() const;

    std::shared_ptr<const State> state_;
    // The pattern compiled last: a matcher made once and searched with the same pattern for
    // every page compiles it once.
    std::shared_ptr<const CompiledPattern> compiled_;
};

} // namespace regex
