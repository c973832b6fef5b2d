// SPDX-License-Identifier: MIT
#pragma once

#include "regex/regex_matcher.h"
#include "service/homepage.h"
#include "text/byte_set.h"

#include <atomic>
#include <string_view>

namespace service {

/// The pattern that finds a song's stream address in its play page; the address lies between
/// the 10 bytes of the marker and the closing double quote.
inline constexpr char StreamAddressPattern[] = "playurl\":\"(.*?)\"";
inline constexpr std::size_t StreamMarkerBytes = 10;

/// Fetches the song's play page and cuts the stream address out of its first marker, byte for
/// byte (escapes in it are not undone). Empty when the request failed, the page was larger
/// than the answer cap, or it holds no marker. The caller makes one matcher per collection run.
text::Text ExtractStreamAddress(regex::RegexMatcher& matcher, std::string_view host, std::string_view shareId,
    const std::atomic<bool>* cancel = nullptr);

/// ExtractStreamAddress with options: after the last try, the page that came with the last
/// answer (what was read of it) is searched, as with a single try.
text::Text ExtractStreamAddress(regex::RegexMatcher& matcher, std::string_view host, std::string_view shareId,
    const AnswerFetchOptions& options);

/// ExtractStreamAddress with options that also hands back the page as it was read (empty when
/// none came), for what else the page tells of the song.
text::Text ExtractStreamAddress(regex::RegexMatcher& matcher, std::string_view host, std::string_view shareId,
    const AnswerFetchOptions& options, text::Text& page);

} // namespace service
